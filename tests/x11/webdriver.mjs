// Drives the real program's own web view through WebKitWebDriver and prints one
// "PASS <check>" or "FAIL <check>" line per check.
// Usage: node webdriver.mjs <driver url> <program>
const [driver, program] = process.argv.slice(2);

async function wd(method, path, body) {
  const response = await fetch(driver + path, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await response.json();
  if (!response.ok)
    throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

function report(name, ok, detail) {
  console.log(`${ok ? "PASS" : "FAIL"} ${name}`);
  if (!ok && detail !== undefined)
    console.log(
      `  ${typeof detail === "string" ? detail : JSON.stringify(detail)}`,
    );
}

async function waitFor(fn, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await fn().catch(() => undefined);
    if (value) return value;
    if (Date.now() > end) return value;
    await new Promise((r) => setTimeout(r, 200));
  }
}

let session;
try {
  for (let i = 0; i < 50; i++) {
    const up = await fetch(`${driver}/status`).then(
      (r) => r.ok,
      () => false,
    );
    if (up) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  const created = await wd("POST", "/session", {
    capabilities: {
      alwaysMatch: {
        "webkitgtk:browserOptions": { binary: program, args: ["--automation"] },
      },
    },
  });
  session = created.sessionId;
  report("WebDriver session on the program", true);
} catch (e) {
  report("WebDriver session on the program", false, String(e));
  process.exit(1);
}

const base = `/session/${session}`;
const sync = (script) =>
  wd("POST", `${base}/execute/sync`, { script, args: [] });
const later = (script) =>
  wd("POST", `${base}/execute/async`, { script, args: [] });

try {
  await wd("POST", `${base}/timeouts`, { script: 15000 });

  const booted = await waitFor(
    () =>
      sync(
        "return document.readyState === 'complete' && typeof window.__tolvane?.receive === 'function'",
      ),
    20000,
  );
  const url = await wd("GET", `${base}/url`);
  report("page loaded from tolvane://app/", url === "tolvane://app/", url);
  report(
    "page booted under the policy (its hashed inline script ran)",
    booted === true,
  );

  const policy = await later(`const done = arguments[arguments.length - 1];
    fetch('/').then(r => done(r.headers.get('content-security-policy') || ''), e => done('failed: ' + e));`);
  report(
    "document served with the content security policy and script hashes",
    /script-src 'self'[^;]*'sha256-/.test(policy) &&
      /style-src 'self' 'unsafe-inline'/.test(policy),
    policy,
  );

  const inline = await later(`const done = arguments[arguments.length - 1];
    let violated = false;
    document.addEventListener('securitypolicyviolation', () => { violated = true; }, { once: true });
    const s = document.createElement('script');
    s.textContent = 'window.__x11Probe = 1';
    document.body.appendChild(s);
    setTimeout(() => done({ ran: window.__x11Probe === 1, violated }), 300);`);
  report(
    "an inline script without a listed hash is refused",
    inline.ran === false && inline.violated,
    inline,
  );

  const answer = await later(`const done = arguments[arguments.length - 1];
    const host = window.__tolvane;
    const receive = host.receive;
    const id = 987654321;
    host.receive = (text) => {
      try { const m = JSON.parse(text); if (m.id === id) { host.receive = receive; done(m); return; } } catch (e) {}
      return receive(text);
    };
    setTimeout(() => done(null), 10000);
    window.webkit.messageHandlers.tolvane.postMessage(JSON.stringify({ id, cmd: 'x11_probe', args: {} }));`);
  report(
    "a page call reaches the core and its answer comes back",
    answer !== null &&
      answer.ok === false &&
      answer.error === "Command x11_probe not found",
    answer,
  );
} catch (e) {
  report("page checks", false, String(e));
} finally {
  await wd("DELETE", base).catch(() => {});
}
