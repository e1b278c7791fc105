// Runs every scenario in this folder against the harness binary given as the first argument.
// A .jsonl scenario holds one step per line: {"in": <line sent>, "out": <expected answer,
// matched by the keys it names>}, or {"exit": <code>} for the exit code once input ends.
// A first line {"start": {...}} passes options to startHarness (args, policy, brokenDataHome,
// env).
// A .mjs scenario exports a default async function({ send, close, matches, dirs }) that throws
// on a failure; `dirs` are the run's temporary HOME and data folders.
// Ends with the line "N passed, N failed".
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { startHarness, matches } from "./client.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const binary = resolve(
  process.argv[2] ?? join(here, "../../build/tolvane-harness"),
);
const only = process.argv[3];
const helpers = new Set(["run.mjs", "client.mjs"]);

async function runJsonl(file) {
  const steps = readFileSync(file, "utf8")
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l && !l.startsWith("//"))
    .map((l) => JSON.parse(l));
  const start = steps.length && "start" in steps[0] ? steps.shift().start : {};
  const h = startHarness(binary, start);
  let wantExit = null;
  let result;
  try {
    for (const [i, step] of steps.entries()) {
      if ("exit" in step) {
        wantExit = step.exit;
        continue;
      }
      const got = await h.send(step.in);
      if (!matches(got, step.out)) {
        throw new Error(
          `step ${i + 1} ${JSON.stringify(step.in)}: got ${JSON.stringify(got)}, want ${JSON.stringify(step.out)}`,
        );
      }
    }
  } finally {
    result = await h.close();
  }
  if (wantExit !== null && result.code !== wantExit) {
    throw new Error(
      `exit code ${result.code ?? result.signal}, want ${wantExit}`,
    );
  }
}

async function runModule(file) {
  const scenario = (await import(pathToFileURL(file).href)).default;
  const h = startHarness(binary);
  let closed = null;
  try {
    await scenario({
      send: h.send,
      dirs: h.dirs,
      matches,
      close: async () => (closed = await h.close()),
    });
  } finally {
    if (!closed) await h.close();
  }
}

const files = readdirSync(here)
  .filter(
    (f) => (f.endsWith(".jsonl") || f.endsWith(".mjs")) && !helpers.has(f),
  )
  .filter((f) => !only || f.includes(only))
  .sort();
let passed = 0;
let failed = 0;
for (const f of files) {
  try {
    await (f.endsWith(".jsonl")
      ? runJsonl(join(here, f))
      : runModule(join(here, f)));
    console.log(`PASS ${f}`);
    passed++;
  } catch (e) {
    console.log(`FAIL ${f}: ${e.message}`);
    failed++;
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
