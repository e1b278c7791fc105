// Backup through the file dialogs: export to a path the dialog answers, import it back over
// changed settings; a cancelled dialog and a damaged file change nothing.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export default async function ({ send, matches, dirs }) {
  const step = async (input, want) => {
    const got = await send(input);
    if (!matches(got, want))
      throw new Error(
        `${JSON.stringify(input)}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`,
      );
    return got;
  };
  const file = join(dirs.HOME, "tolvane-backup.json");

  await step(
    { invoke: "save_setting", args: { key: "theme", value: "dark" } },
    { ok: true },
  );
  await step(
    { invoke: "save_setting", args: { key: "openaiKey", value: "sk-secret" } },
    { ok: true },
  );
  await step({ do: "dialog", answer: file }, { ok: true });
  await step(
    { invoke: "export_database", args: { title: "Export" } },
    { ok: true, value: file },
  );
  const written = JSON.parse(readFileSync(file, "utf8"));
  const settings = Object.fromEntries(
    written.settings.map((r) => [r.key, r.value]),
  );
  if (settings.theme !== "dark")
    throw new Error(`exported settings ${JSON.stringify(written.settings)}`);
  // The key lives in the credential store, so it is not in the table nor in the file.
  if (
    "openaiKey" in settings ||
    readFileSync(file, "utf8").includes("sk-secret")
  )
    throw new Error("the API key was written into the backup");

  // A cancelled save dialog writes nothing and answers null.
  await step({ do: "dialog", answer: null }, { ok: true });
  await step({ invoke: "export_database" }, { ok: true, value: null });

  await step(
    { invoke: "save_setting", args: { key: "theme", value: "light" } },
    { ok: true },
  );
  await step({ do: "dialog", answer: file }, { ok: true });
  await step({ invoke: "import_database" }, { ok: true, value: true });
  await step(
    { invoke: "get_setting", args: { key: "theme" } },
    { ok: true, value: "dark" },
  );
  await step(
    { invoke: "get_setting", args: { key: "openaiKey" } },
    { ok: true, value: "sk-secret" },
  );

  // A file with a repeated member is refused and the database stays as it was.
  const damaged = join(dirs.HOME, "damaged.json");
  writeFileSync(damaged, '{"version": 1, "version": 1}');
  await step(
    { invoke: "save_setting", args: { key: "theme", value: "blue" } },
    { ok: true },
  );
  await step({ do: "dialog", answer: damaged }, { ok: true });
  const refused = await step({ invoke: "import_database" }, { ok: false });
  if (!refused.error.includes("duplicate field `version`"))
    throw new Error(`damaged file: ${refused.error}`);
  await step(
    { invoke: "get_setting", args: { key: "theme" } },
    { ok: true, value: "blue" },
  );

  // A cancelled open dialog imports nothing.
  await step({ do: "dialog", answer: null }, { ok: true });
  await step({ invoke: "import_database" }, { ok: true, value: false });
  await step(
    { invoke: "get_setting", args: { key: "theme" } },
    { ok: true, value: "blue" },
  );
}
