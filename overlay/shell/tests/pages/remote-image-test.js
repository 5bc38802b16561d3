// Loads pictures through the shell's remote-image scheme and reports what each load gave. The
// side window's page (query "side") only asks for one picture that the test never lets arrive
// before its window is gone.
import { loadImage, settle } from "/probes.js";

const shell = window.__QLM_SHELL__;
const side = location.search === "?side";

async function main() {
  const paths = await shell.invoke("paths");
  const remote = (name) => shell.remoteImageSrc(`${paths.pictures}/${name}`);
  const results = {};
  results.src = remote("ok.png");
  results.images = {
    picture: await loadImage(remote("ok.png")),
    missing: await loadImage(remote("missing.png")),
    notAPicture: await loadImage(remote("page.png")),
    otherFolder: await loadImage(shell.remoteImageSrc(`${paths.elsewhere}/ok.png`)),
    // Not through the scheme: the policy names no remote host.
    direct: await loadImage(`${paths.pictures}/ok.png`),
  };

  // A load given up while its fetch is under way: its late answer must harm nothing.
  const img = new Image();
  img.src = remote("held-main.png");
  results.asked = await settle(shell.invoke("when_asked", { name: "held-main.png" }));
  img.src = "";
  results.released = await settle(shell.invoke("release", { name: "held-main.png" }));
  results.afterCancel = await loadImage(remote("ok.png"));

  // The side window goes away while its picture is fetched; the answer comes after.
  results.sideGone = await settle(shell.invoke("side_gone"));
  results.afterSideGone = await loadImage(remote("ok.png"));

  await shell.invoke("report", results);
  await shell.invoke("done");
}

if (side) {
  shell.invoke("paths").then((paths) => {
    const img = new Image();
    img.src = shell.remoteImageSrc(`${paths.pictures}/held-side.png`);
    document.body.append(img);
  });
} else {
  main().catch((error) => shell.invoke("report", { failure: String((error && error.stack) || error) }));
}
