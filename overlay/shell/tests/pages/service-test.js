// Sends service requests on the page's own origin and reports what each gave: the status and
// text of an answer, or that the request failed.
const shell = window.__QLM_SHELL__;

async function outcome(path, init) {
  try {
    const response = await fetch(path, init);
    return { status: response.status, type: response.headers.get("Content-Type"), text: await response.text() };
  } catch {
    return { refused: true };
  }
}

async function main() {
  const post = (body) => ({
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: "Bearer t0k" },
    body,
    redirect: "error",
  });
  const results = {
    get: await outcome("/service/api/v1/lobby?cards=A%2CB"),
    post: await outcome("/service/api/v1/matches", post('{"placement":2}')),
    failed: await outcome("/service/api/v1/comps/gone?"),
    tooLarge: await outcome("/service/api/v1/lobby/state", post(" ".repeat(64 * 1024 + 1))),
    // Not a service path: the page's own files stay as they are.
    page: (await outcome("/service.html")).status,
  };
  await shell.invoke("report", results);
  await shell.invoke("done");
}

main().catch((error) => shell.invoke("report", { failure: String((error && error.stack) || error) }));
