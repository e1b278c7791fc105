// A database that cannot be opened: one line on standard error, the fatal dialog with the
// error in place of "{error}", no overlay, the tray still answers, closing the dialog exits 1.
import { startHarness, matches } from "./client.mjs";

export default async function () {
  const binary = process.argv[2];
  const h = startHarness(binary, {
    brokenDataHome: true,
    stderr: "pipe",
    env: { LC_ALL: "", LC_MESSAGES: "", LANG: "de_DE.UTF-8" },
  });
  let result;
  try {
    const dialogs = await h.send({ do: "dialogs" });
    if (
      !matches(dialogs, {
        ok: true,
        value: [
          {
            kind: "error",
            title: "Tolvane kann nicht starten",
            button: "Beenden",
          },
        ],
      })
    )
      throw new Error(`dialogs ${JSON.stringify(dialogs)}`);
    const message = dialogs.value[0].message;
    if (
      message.includes("{error}") ||
      !message.startsWith("Tolvane konnte seine Datenbank nicht öffnen") ||
      !/\n\n.+\n\n/.test(message)
    )
      throw new Error(`message ${JSON.stringify(message)}`);
    const w = await h.send({ do: "window" });
    if (!matches(w, { ok: true, value: { visible: false } }))
      throw new Error(`window ${JSON.stringify(w)}`);
    const events = await h.send({ do: "events" });
    if (!matches(events, { ok: true, value: [] }))
      throw new Error(`events ${JSON.stringify(events)}`);
    // The tray still answers; a database command meets the missing state.
    if (!matches(await h.send({ do: "tray_click" }), { ok: true }))
      throw new Error("tray click");
    if (
      !matches(await h.send({ do: "window" }), {
        ok: true,
        value: { visible: true },
      })
    )
      throw new Error("tray did not show the overlay");
    if (
      !matches(await h.send({ invoke: "get_selected_text" }), {
        ok: true,
        value: null,
      })
    )
      throw new Error("get_selected_text");
    const setting = await h.send({
      invoke: "get_setting",
      args: { key: "theme" },
    });
    if (
      !matches(setting, {
        ok: false,
        error:
          "state not managed for field `dbState` on command `get_setting`. You must call `.manage()` before using this command",
      })
    )
      throw new Error(`get_setting ${JSON.stringify(setting)}`);
    // Setup stopped before the shortcuts: none is held.
    if (
      !matches(await h.send({ do: "press", accelerator: "Control+Alt+W" }), {
        ok: false,
      })
    )
      throw new Error("a shortcut is held without a database");
    if (!matches(await h.send({ do: "close_dialog" }), { ok: true }))
      throw new Error("close_dialog");
    if ((await h.send({ do: "window" })) !== null)
      throw new Error("still running after the dialog closed");
  } finally {
    result = await h.close();
  }
  if (result.code !== 1) throw new Error(`exit code ${result.code}`);
  const lines = (result.stderr ?? "")
    .split("\n")
    .filter((l) => l.startsWith("Failed to initialize database: "));
  if (lines.length !== 1)
    throw new Error(`standard error ${JSON.stringify(result.stderr)}`);
}
