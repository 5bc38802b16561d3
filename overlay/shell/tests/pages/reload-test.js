// Tells the test each time the page has loaded; loads itself again when the test answers "reload".
window.__QLM_SHELL__.invoke("loaded").then((answer) => {
  if (answer === "reload") window.location.reload();
});
