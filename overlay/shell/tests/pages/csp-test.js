// Reports what the page's content security policy let through. Its own script and style sheet
// come from the application and run; everything else is tried once.
import { loadImage, settle } from "/probes.js";

const shell = window.__QLM_SHELL__;
const results = {};

async function fetchText(url) {
  try {
    return { text: await (await fetch(url)).text() };
  } catch {
    return { refused: true };
  }
}

function remoteScript(url) {
  return new Promise((resolve) => {
    const script = document.createElement("script");
    script.onload = () => resolve({ ran: window.remoteScriptRan === true });
    script.onerror = () => resolve({ refused: true });
    script.src = url;
    document.head.append(script);
  });
}

// Whether an application page put in `element` (a frame or an object) loaded within a second.
function embedded(element, attribute, tag) {
  return new Promise((resolve) => {
    const onMessage = (event) => {
      if (event.data && event.data.loaded === tag) resolve({ loaded: true });
    };
    window.addEventListener("message", onMessage);
    setTimeout(() => resolve({ loaded: false }), 1000);
    element[attribute] = `/csp-frame.html?${tag}`;
    document.body.append(element);
  });
}

const width = (id) => document.getElementById(id).getBoundingClientRect().width;

async function main() {
  const paths = await shell.invoke("paths");
  results.inlineScript = window.inlineScriptRan === true;
  results.remoteScript = await remoteScript(`${paths.allowedHost}/remote.js`);
  results.evalRan = (() => {
    try {
      return eval("true");
    } catch {
      return false;
    }
  })();

  // As React sets style={{…}}: through the style object, which no policy governs.
  document.getElementById("script-styled").style.width = "5px";
  results.styles = {
    sheet: width("sheet-styled"),
    inlineElement: width("inline-styled"),
    inlineAttribute: width("attribute-styled"),
    scriptObject: width("script-styled"),
  };

  results.images = {
    app: await loadImage("/pixel.png"),
    asset: await loadImage(shell.convertFileSrc(paths.asset)),
    allowedHost: await loadImage(`${paths.allowedHost}/pixel.png`),
    otherHost: await loadImage(`${paths.otherHost}/pixel.png`),
  };
  results.connect = {
    allowedHost: await fetchText(`${paths.allowedHost}/data`),
    otherHost: await fetchText(`${paths.otherHost}/data`),
  };
  results.frame = await embedded(document.createElement("iframe"), "src", "frame");
  results.object = await embedded(document.createElement("object"), "data", "object");
  results.bridge = await settle(shell.invoke("echo", { value: "replies arrive" }));

  await shell.invoke("report", results);
  await shell.invoke("done");
}

main().catch((error) => shell.invoke("report", { failure: String((error && error.stack) || error) }));
