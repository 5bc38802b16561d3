// Tells the test each time the page has loaded.
window.__QLM_SHELL__.invoke("loaded");
