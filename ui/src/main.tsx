import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./app-root";
import { repaintAfterChanges } from "./layout-hooks";
import "./index.css";

repaintAfterChanges(document.documentElement);

createRoot(document.getElementById("root")!, {
  // What a view throws while drawing is caught and logged by its boundary (view-boundary.tsx).
  onCaughtError: () => {},
}).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
