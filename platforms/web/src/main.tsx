import { createRoot } from "react-dom/client";
import { hasHostGlobals } from "./host/desktopHost";
import { StudioApp } from "./studio/StudioApp";
import "./styles/studio.css";

// The window layout applies before the first render, so the page never flashes as a scrolling site.
if (hasHostGlobals()) {
  const root = document.documentElement;
  root.classList.add("desktop-app");
  const nav = navigator as Navigator & { platform?: string };
  if (/mac/i.test(nav.platform || nav.userAgent || "")) root.classList.add("desktop-macos");
}

const container = document.getElementById("root");
if (container) createRoot(container).render(<StudioApp />);
