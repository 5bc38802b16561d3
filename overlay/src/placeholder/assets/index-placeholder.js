// Stands in for the web UI when its build is missing: chooses the view the way the real page
// does (label, then query) and says which one it chose.
const inShell = typeof window.__QLM_SHELL__ !== "undefined";

function currentWindowLabel() {
  try {
    const label = window.__QLM_SHELL__?.window?.label;
    return typeof label === "string" ? label : "";
  } catch {
    return "";
  }
}

function chooseView(search, label) {
  const query = new URLSearchParams(search);
  if (label === "comp" || query.has("comp")) return { view: "comp", slug: query.get("comp") };
  if (query.has("pool") || label === "pool") return { view: "pool" };
  return { view: "main" };
}

const label = currentWindowLabel();
const choice = chooseView(window.location.search, label);
const titles = { main: "Main overlay", comp: "Comp window", pool: "Minion pool" };
const root = document.getElementById("root");
const card = document.createElement("div");
card.className = "card";
const heading = document.createElement("h1");
heading.textContent = "Quillmoor";
const view = document.createElement("p");
view.id = "view";
view.dataset.view = choice.view;
view.textContent = `${titles[choice.view]}${choice.view === "comp" && choice.slug !== null ? ` — ${choice.slug}` : ""}`;
const note = document.createElement("p");
note.className = "note";
note.textContent = `${inShell ? `window “${label}”` : "plain browser"} · placeholder page`;
card.append(heading, view, note);
root.append(card);
