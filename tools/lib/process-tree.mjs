// What a process and all its descendants (the web processes among them) use, read from /proc:
// CPU time and memory. For the measurement scripts; Linux only.
import fs from "node:fs";

/** `pid` and the ids of all its descendants, parents first. */
export function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return out;
}

/** A field of /proc/<pid>/smaps_rollup in kB (0 when the process is gone). */
export function memoryKb(pid, field) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(new RegExp(`^${field}:\\s+(\\d+) kB`, "m"));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function command(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

/** The PSS of a process and all its descendants, in kB. */
export function treePssKb(pid) {
  return descendants(pid).reduce((s, p) => s + memoryKb(p, "Pss"), 0);
}

/**
 * Samples the PSS of `pid`'s tree every `everyMs` until `stop()`: `peakKb` is the highest sample.
 * The first sample past `ceilingKb` calls `onCeiling` (which may end the tree).
 */
export function watchTreePss(pid, { everyMs = 200, ceilingKb = Infinity, onCeiling = () => {} } = {}) {
  const watch = { peakKb: 0, overCeiling: false };
  const timer = setInterval(() => {
    const kb = treePssKb(pid);
    watch.peakKb = Math.max(watch.peakKb, kb);
    if (kb > ceilingKb && !watch.overCeiling) {
      watch.overCeiling = true;
      onCeiling();
    }
  }, everyMs);
  watch.stop = () => clearInterval(timer);
  return watch;
}

/** RSS and PSS of a process and all its descendants, with each process's PSS. */
export function treeMemory(pid) {
  const tree = descendants(pid);
  const kb = (field) => tree.reduce((s, p) => s + memoryKb(p, field), 0);
  const perProcess = tree.map((p) => `${command(p)} ${(memoryKb(p, "Pss") / 1024).toFixed(0)} MB`).join(", ");
  return `RSS ${(kb("Rss") / 1024).toFixed(0)} MB, PSS ${(kb("Pss") / 1024).toFixed(0)} MB (PSS: ${perProcess})`;
}

const ticksPerSecond = 100; // USER_HZ, the unit of /proc/<pid>/stat on Linux

/** User plus system CPU seconds each process of the tree has used so far, by pid. */
export function cpuSeconds(pid) {
  const out = new Map();
  for (const p of descendants(pid)) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      out.set(p, { name: command(p), seconds: (Number(fields[11]) + Number(fields[12])) / ticksPerSecond });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}
