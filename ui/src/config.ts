// The three addresses of the deployment, fixed when the page is built.

const withoutTrailingSlash = (address: string) => address.replace(/\/+$/, "");

/** The service's web address, no trailing slash; every service request starts with it. */
export const serviceBaseUrl = withoutTrailingSlash(__QLM_SERVICE_BASE__);

/** The card-data web service (pictures by dbf id). */
export const cardDataBaseUrl = withoutTrailingSlash(__QLM_CARD_DATA_BASE__);

/** The public card-art image service, already ending in "/v1". */
export const publicArtBaseUrl = withoutTrailingSlash(__QLM_PUBLIC_ART_BASE__);

/** The service host as the footers show it: no scheme, no path. */
export function hostOf(address: string): string {
  try {
    return new URL(address).host;
  } catch {
    return address.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "").replace(/\/.*$/, "");
  }
}
