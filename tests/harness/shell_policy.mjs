// The machine policy as the page reads it, from the file the harness finds under ProgramData.
import { startHarness, matches } from "./client.mjs";

const cases = [
  [
    '\uFEFF\uFEFF{"localOnly": true}',
    { localOnly: true, present: true },
    false,
  ],
  [
    '{"localOnly": "true"}',
    { present: true, error: '"localOnly" must be true or false' },
    true,
  ],
  [
    '{"historyRetentionDays": null, "allowUpdateCheck": false, "x": [1]}',
    { allowUpdateCheck: false, historyRetentionDays: null, present: true },
    false,
  ],
  [
    '{"historyRetentionDays": 5000000000}',
    { historyRetentionDays: 4294967295 },
    false,
  ],
  ["", { localOnly: true, allowUpdateCheck: false, present: true }, true],
  [
    "[]",
    {
      localOnly: true,
      allowUpdateCheck: false,
      error: "the file must contain a JSON object",
    },
    true,
  ],
];

export default async function () {
  const binary = process.argv[2];
  for (const [text, want, stderrLine] of cases) {
    const h = startHarness(binary, {
      policy: text,
      args: ["--minimized"],
      stderr: "pipe",
    });
    let err = "";
    try {
      const got = await h.send({ invoke: "get_policy" });
      if (!matches(got, { ok: true, value: want }))
        throw new Error(`${JSON.stringify(text)}: got ${JSON.stringify(got)}`);
      if (!got.value.path.endsWith("/Tolvane/policy.json"))
        throw new Error(`path ${got.value.path}`);
      if (!("error" in want) && !stderrLine && "error" in got.value)
        throw new Error(
          `${JSON.stringify(text)}: unexpected error ${got.value.error}`,
        );
    } finally {
      const r = await h.close();
      err = r.stderr ?? "";
    }
    if (stderrLine !== err.includes("Administrator policy "))
      throw new Error(
        `${JSON.stringify(text)}: standard error ${JSON.stringify(err)}`,
      );
  }
}
