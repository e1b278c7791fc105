// Only "--minimized" exactly keeps the overlay hidden.
export default async function ({ send, matches }) {
  const { startHarness } = await import("./client.mjs");
  const binary = process.argv[2];
  for (const arg of [
    "--Minimized",
    "--minimized ",
    " --minimized",
    "--minimized=1",
    "-minimized",
  ]) {
    const h = startHarness(binary, { args: [arg] });
    try {
      const w = await h.send({ do: "window" });
      if (!matches(w, { ok: true, value: { visible: true } }))
        throw new Error(
          `${JSON.stringify(arg)}: overlay not shown: ${JSON.stringify(w)}`,
        );
    } finally {
      await h.close();
    }
  }
  await send({ do: "window" });
}
