// Starts tolvane-harness in a fresh temporary home and talks to it one JSON line at a time.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

export function startHarness(
  binary,
  {
    // A guard against a hung program, not a time limit: a loaded machine can take seconds to
    // start one (the database is created and migrated on first start).
    timeoutMs = 60000,
    stderr = "inherit",
    args = [],
    policy,
    brokenDataHome = false,
    env = {},
  } = {},
) {
  const root = mkdtempSync(join(tmpdir(), "tolvane-harness-"));
  const dirs = {
    HOME: join(root, "home"),
    XDG_DATA_HOME: join(root, "home/.local/share"),
    XDG_CONFIG_HOME: join(root, "home/.config"),
    XDG_CACHE_HOME: join(root, "home/.cache"),
    XDG_RUNTIME_DIR: join(root, "runtime"),
    ProgramData: join(root, "programdata"),
  };
  for (const d of Object.values(dirs))
    mkdirSync(d, { recursive: true, mode: 0o700 });
  // A machine policy file with this text.
  if (policy !== undefined) {
    mkdirSync(join(dirs.ProgramData, "Tolvane"), { recursive: true });
    writeFileSync(join(dirs.ProgramData, "Tolvane", "policy.json"), policy);
  }
  // A data folder that cannot be created: the database cannot open.
  if (brokenDataHome) {
    rmSync(dirs.XDG_DATA_HOME, { recursive: true, force: true });
    writeFileSync(dirs.XDG_DATA_HOME, "not a folder");
  }
  // The program's own arguments follow "--".
  const child = spawn(binary, args.length ? ["--", ...args] : [], {
    env: { ...process.env, ...dirs, ...env },
    stdio: ["pipe", "pipe", stderr],
  });
  // Collected when asked for ("pipe"), returned by close().
  let stderrText = "";
  if (stderr === "pipe") child.stderr.on("data", (d) => (stderrText += d));
  // Writing after the program ended must not bring the runner down.
  child.stdin.on("error", () => {});
  const lines = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    const w = waiting.shift();
    if (w) w(line);
    else lines.push(line);
  });
  const exited = new Promise((resolve) =>
    child.on("exit", (code, signal) => resolve({ code, signal })),
  );
  let ended = false;
  exited.then(() => {
    ended = true;
    for (const w of waiting.splice(0)) w(null);
  });

  function nextLine() {
    if (lines.length) return Promise.resolve(lines.shift());
    if (ended) return Promise.resolve(null);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(
        () => reject(new Error(`no answer within ${timeoutMs} ms`)),
        timeoutMs,
      );
      waiting.push((line) => {
        clearTimeout(timer);
        resolve(line);
      });
    });
  }

  return {
    dirs,
    exited,
    /** Sends one line (an object or raw text); resolves with the parsed answer, or null if the program ended. */
    async send(input) {
      child.stdin.write(
        (typeof input === "string" ? input : JSON.stringify(input)) + "\n",
      );
      const line = await nextLine();
      return line === null ? null : JSON.parse(line);
    },
    /** Closes standard input and waits for the exit code. */
    async close() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
      const result = await exited;
      clearTimeout(timer);
      rmSync(root, { recursive: true, force: true });
      return { ...result, stderr: stderrText };
    },
  };
}

/** True when `actual` holds everything `expected` names (objects by key, the rest exactly). */
export function matches(actual, expected) {
  if (expected === null || typeof expected !== "object")
    return Object.is(actual, expected) || actual === expected;
  if (Array.isArray(expected)) {
    return (
      Array.isArray(actual) &&
      actual.length === expected.length &&
      expected.every((e, i) => matches(actual[i], e))
    );
  }
  if (actual === null || typeof actual !== "object" || Array.isArray(actual))
    return false;
  return Object.entries(expected).every(
    ([k, v]) => k in actual && matches(actual[k], v),
  );
}
