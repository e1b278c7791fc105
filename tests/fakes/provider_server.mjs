// A fake AI provider on loopback that streams like the real services do: OpenAI-compatible chat
// completions (SSE), Anthropic messages (SSE), Gemini streamGenerateContent (SSE), Ollama
// /api/chat (NDJSON) and /api/tags. Every event is written in two pieces with a pause between
// them, so a piece boundary can fall inside an event or a character.
//
// As a module: startProviderServer() answers {url, requests, close}. From the shell:
// `node tests/fakes/provider_server.mjs [port]` serves until interrupted.
import { createServer } from "node:http";
import { isIP } from "node:net";
import { pathToFileURL } from "node:url";

/** The answer every wire format streams, piece by piece; "ü" and the emoji cross a write. */
export const ANSWER_PIECES = [
  "Dear team,",
  " the report",
  " is ready.",
  " Grüße",
  " 🙂",
];
export const ANSWER = ANSWER_PIECES.join("");

export const TAGS = {
  models: [
    {
      name: "gemma3:4b",
      model: "gemma3:4b",
      size: 3338801804,
      details: {
        family: "gemma3",
        parameter_size: "4.3B",
        quantization_level: "Q4_K_M",
      },
    },
    {
      name: "qwen3:14b",
      model: "qwen3:14b",
      size: 9276198565,
      details: {
        family: "qwen3",
        parameter_size: "14.8B",
        quantization_level: "Q4_K_M",
      },
    },
  ],
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function isLoopback(address) {
  if (!address) return false;
  const a = address.startsWith("::ffff:") ? address.slice(7) : address;
  return a === "::1" || (isIP(a) === 4 && a.startsWith("127."));
}

function sse(data, event) {
  return `${event ? `event: ${event}\n` : ""}data: ${JSON.stringify(data)}\n\n`;
}

// The events of one answer in each wire format.
function openAiEvents(model) {
  const id = "chatcmpl-e2e";
  const created = 1766300000;
  const chunk = (delta, finish = null) => ({
    id,
    object: "chat.completion.chunk",
    created,
    model,
    choices: [{ index: 0, delta, finish_reason: finish }],
  });
  return [
    sse(chunk({ role: "assistant", content: "" })),
    ": keep-alive\n\n",
    ...ANSWER_PIECES.map((p) => sse(chunk({ content: p }))),
    sse(chunk({}, "stop")),
    sse({
      id,
      object: "chat.completion.chunk",
      created,
      model,
      choices: [],
      usage: { prompt_tokens: 21, completion_tokens: 9, total_tokens: 30 },
    }),
    "data: [DONE]\n\n",
  ];
}

function claudeEvents(model) {
  return [
    sse(
      {
        type: "message_start",
        message: {
          id: "msg_e2e",
          type: "message",
          role: "assistant",
          model,
          content: [],
          stop_reason: null,
          usage: { input_tokens: 21, output_tokens: 1 },
        },
      },
      "message_start",
    ),
    sse(
      {
        type: "content_block_start",
        index: 0,
        content_block: { type: "text", text: "" },
      },
      "content_block_start",
    ),
    sse({ type: "ping" }, "ping"),
    ...ANSWER_PIECES.map((p) =>
      sse(
        {
          type: "content_block_delta",
          index: 0,
          delta: { type: "text_delta", text: p },
        },
        "content_block_delta",
      ),
    ),
    sse({ type: "content_block_stop", index: 0 }, "content_block_stop"),
    sse(
      {
        type: "message_delta",
        delta: { stop_reason: "end_turn", stop_sequence: null },
        usage: { output_tokens: 9 },
      },
      "message_delta",
    ),
    sse({ type: "message_stop" }, "message_stop"),
  ];
}

function geminiEvents(model) {
  const last = ANSWER_PIECES.length - 1;
  return ANSWER_PIECES.map(
    (p, i) =>
      // Gemini separates its events with CRLF pairs.
      `data: ${JSON.stringify({
        candidates: [
          {
            content: { parts: [{ text: p }], role: "model" },
            ...(i === last ? { finishReason: "STOP" } : {}),
            index: 0,
          },
        ],
        usageMetadata: {
          promptTokenCount: 21,
          candidatesTokenCount: i + 1,
          totalTokenCount: 22 + i,
        },
        modelVersion: model,
      })}\r\n\r\n`,
  );
}

function ollamaLines(model) {
  const at = "2026-12-21T12:00:00.000000Z";
  const lines = ANSWER_PIECES.map(
    (p) =>
      `${JSON.stringify({ model, created_at: at, message: { role: "assistant", content: p }, done: false })}\n`,
  );
  // The last line ends without a newline, as a server that closes at once may send it.
  lines.push(
    JSON.stringify({
      model,
      created_at: at,
      message: { role: "assistant", content: "" },
      done_reason: "stop",
      done: true,
      total_duration: 912000000,
      load_duration: 41000000,
      prompt_eval_count: 21,
      prompt_eval_duration: 120000000,
      eval_count: 9,
      eval_duration: 700000000,
    }),
  );
  return lines;
}

/**
 * Starts the server on 127.0.0.1. `delayMs` is the pause between two writes. Every request
 * is recorded in `requests` as {method, path, headers, body} (body parsed when it is JSON).
 */
export function startProviderServer({ port = 0, delayMs = 15 } = {}) {
  const requests = [];
  const open = new Set();
  const server = createServer(async (req, res) => {
    if (!isLoopback(req.socket.remoteAddress)) {
      res.writeHead(403).end();
      return;
    }
    const parts = [];
    for await (const c of req) parts.push(c);
    const raw = Buffer.concat(parts).toString("utf8");
    let body = raw;
    try {
      body = raw ? JSON.parse(raw) : null;
    } catch {
      // Kept as text: a test may look at what was sent.
    }
    const url = new URL(req.url, "http://127.0.0.1");
    requests.push({
      method: req.method,
      path: url.pathname + url.search,
      headers: req.headers,
      body,
    });

    const stream = async (type, events) => {
      res.writeHead(200, { "Content-Type": type, "Cache-Control": "no-cache" });
      for (const e of events) {
        const bytes = Buffer.from(e, "utf8");
        // Split inside the event; where it holds a multi-byte character, inside that one.
        const wide = bytes.findIndex((b) => b >= 0x80);
        const cut = wide >= 0 ? wide + 1 : Math.max(1, bytes.length >> 1);
        for (const piece of [bytes.subarray(0, cut), bytes.subarray(cut)]) {
          if (res.destroyed) return;
          res.write(piece);
          await sleep(delayMs);
        }
      }
      res.end();
    };
    const model = typeof body?.model === "string" ? body.model : "unknown";

    if (req.method === "POST" && url.pathname === "/v1/chat/completions") {
      return stream("text/event-stream", openAiEvents(model));
    }
    if (req.method === "POST" && url.pathname === "/v1/messages") {
      return stream("text/event-stream", claudeEvents(model));
    }
    const gemini = url.pathname.match(
      /^\/v1beta\/models\/([^/:]+):streamGenerateContent$/,
    );
    if (
      req.method === "POST" &&
      gemini &&
      url.searchParams.get("alt") === "sse"
    ) {
      return stream(
        "text/event-stream",
        geminiEvents(decodeURIComponent(gemini[1])),
      );
    }
    if (req.method === "POST" && url.pathname === "/api/chat") {
      return stream("application/x-ndjson", ollamaLines(model));
    }
    if (req.method === "GET" && url.pathname === "/api/tags") {
      res.writeHead(200, { "Content-Type": "application/json" });
      return res.end(JSON.stringify(TAGS));
    }
    res.writeHead(404, { "Content-Type": "application/json" });
    res.end(
      JSON.stringify({
        error: { message: `no route ${req.method} ${url.pathname}` },
      }),
    );
  });
  server.on("connection", (socket) => {
    open.add(socket);
    socket.on("close", () => open.delete(socket));
  });

  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => {
      const { port: bound } = server.address();
      resolve({
        url: `http://127.0.0.1:${bound}`,
        requests,
        close: () =>
          new Promise((done) => {
            for (const s of open) s.destroy();
            server.close(() => done());
          }),
      });
    });
  });
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const server = await startProviderServer({
    port: Number(process.argv[2] ?? 0),
  });
  console.log(server.url);
}
