import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./app-root";
import { repaintAfterChanges } from "./layout-hooks";
import "./index.css";

repaintAfterChanges(document.documentElement);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
