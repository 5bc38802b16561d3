// Drives the shell from inside a page and reports what it saw through the "report" command.
import { loadImage, settle } from "/probes.js";

const shell = window.__QLM_SHELL__;
const results = {};

async function fetchAsset(url) {
  try {
    const response = await fetch(url);
    if (!response.ok) return { status: response.status };
    return { bytes: (await response.arrayBuffer()).byteLength };
  } catch {
    return { refused: true };
  }
}

// A frame with an opaque origin runs its own script and tells the parent what it could reach,
// `assetUrl` included.
function crossOriginFrame(assetUrl) {
  return new Promise((resolve) => {
    const onMessage = (event) => {
      if (event.data && event.data.from === "sandboxed-frame") {
        window.removeEventListener("message", onMessage);
        resolve(event.data);
      }
    };
    window.addEventListener("message", onMessage);
    const frame = document.createElement("iframe");
    frame.sandbox = "allow-scripts";
    frame.srcdoc = `<script>
      const seen = { from: "sandboxed-frame" };
      const reading = fetch(${JSON.stringify(assetUrl)}).then(
        (response) => response.arrayBuffer().then((bytes) => bytes.byteLength),
        () => "refused");
      seen.bridge = typeof window.__QLM_SHELL__ !== "undefined";
      seen.handler = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qlm);
      try { window.webkit.messageHandlers.qlm.postMessage(JSON.stringify({ kind: "invoke", id: 9001, cmd: "forbidden", args: {} })); } catch (e) {}
      try {
        parent.document.dispatchEvent(new CustomEvent("__qlm_bridge_out", { detail: JSON.stringify({ kind: "invoke", id: 9002, cmd: "forbidden", args: {} }) }));
        seen.parentDocument = true;
      } catch (e) { seen.parentDocument = false; }
      try { seen.parentBridge = typeof parent.__QLM_SHELL__ !== "undefined"; } catch (e) { seen.parentBridge = false; }
      parent.postMessage({ kind: "invoke", id: 9003, cmd: "forbidden", args: {} }, "*");
      reading.then((asset) => parent.postMessage({ ...seen, asset }, "*"));
    <\/script>`;
    document.body.append(frame);
  });
}

async function main() {
  results.bridge = typeof shell !== "undefined";
  results.label = shell.window.label;
  results.echo = await settle(shell.invoke("echo", { value: { text: "grüße ✓", list: [1, 2, 3] } }));
  results.notFound = await settle(shell.invoke("no_such_command", {}));

  // Messages too deep or too large to read get an error reply; the shell lives on.
  const nested = (levels) => {
    let value = 0;
    for (let i = 0; i < levels; i++) value = [value];
    return value;
  };
  const echoes = async (value) => {
    const reply = await settle(shell.invoke("echo", { value }));
    return "ok" in reply ? JSON.stringify(reply.ok) === JSON.stringify(value) : reply;
  };
  results.limits = {
    // The message, its arguments and 62 arrays: 64 levels.
    atDepthLimit: await echoes(nested(62)),
    pastDepthLimit: await echoes(nested(63)),
    deep: await echoes(nested(20000)),
    atSizeLimit: await echoes("x".repeat((1 << 20) - 60)),
    pastSizeLimit: await echoes("x".repeat(1 << 20)),
  };
  // Straight to the relay, as a hostile script could: no id, so no reply.
  document.dispatchEvent(new CustomEvent("__qlm_bridge_out", { detail: "[".repeat(1 << 21) }));
  document.dispatchEvent(new CustomEvent("__qlm_bridge_out", { detail: '{"id":5,"kind":' + "[".repeat(100000) }));
  results.limits.afterwards = await echoes("still here");

  const ping = new Promise((resolve) => shell.listen("test://ping", resolve));
  results.emitReply = await settle(shell.invoke("emit_from_thread"));
  results.ping = await ping;

  results.scaleFactor = await settle(shell.window.scaleFactor());
  results.innerSize = await settle(shell.window.innerSize());
  results.repaint = await settle(shell.window.repaint());

  const paths = await shell.invoke("paths");
  results.allowedUrl = shell.convertFileSrc(paths.allowed);
  results.assets = {};
  results.images = {};
  const urls = {
    allowed: shell.convertFileSrc(paths.allowed),
    traversal: shell.convertFileSrc(paths.cardArt) + "/../secret-in-cache.png",
    subfolder: shell.convertFileSrc(paths.subfolder),
    huge: shell.convertFileSrc(paths.huge),
    notPicture: shell.convertFileSrc(paths.notPicture),
    symlink: shell.convertFileSrc(paths.symlink),
    encodedSeparator: shell.convertFileSrc(paths.cache) + "/card-art%2Fok.png",
    // A folder of the scope that is a link to a real folder; the token must not reach the log.
    linkedFolder: shell.convertFileSrc(paths.linkedFolder) + "?token=hunter2",
  };
  for (const [name, url] of Object.entries(urls)) {
    results.assets[name] = await fetchAsset(url);
    results.images[name] = await loadImage(url);
  }

  results.frame = await crossOriginFrame(urls.allowed);

  const remoteFrame = document.createElement("iframe");
  remoteFrame.src = paths.remote + "?frame";
  document.body.append(remoteFrame);

  await shell.invoke("report", results);
  document.getElementById("status").textContent = "reported";
  // Last: a remote navigation of the page itself. It must be refused, so this page lives on.
  window.location.href = paths.remote + "?top";
  setTimeout(() => shell.invoke("done"), 500);
}

main().catch((error) => shell.invoke("report", { failure: String(error && error.stack || error) }));
