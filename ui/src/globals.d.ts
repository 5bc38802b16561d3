// Substituted at build time from the deployment file (see deployment.ts).
declare const __QLM_SERVICE_BASE__: string;
declare const __QLM_CARD_DATA_BASE__: string;
declare const __QLM_PUBLIC_ART_BASE__: string;
