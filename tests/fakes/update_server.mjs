// A release server on loopback for the updater: "latest.json" and one package, signed in
// minisign's format with a key pair made when the test starts (Ed25519 from node:crypto over
// the package's BLAKE2b-512 hash, the "ED" form, plus the global signature over the trusted
// comment). The package is sent in pieces with pauses, with its Content-Length.
import {
  createHash,
  generateKeyPairSync,
  randomBytes,
  sign,
} from "node:crypto";
import { createServer } from "node:http";

/** The platform key of this machine in the manifest, as the updater names it. */
export function targetKey() {
  const arch = { x64: "x86_64", arm64: "aarch64", ia32: "i686", arm: "armv7" }[
    process.arch
  ];
  return `linux-${arch ?? "unknown"}`;
}

const b64 = (bytes) => Buffer.from(bytes).toString("base64");

/**
 * A fresh minisign key pair. `publicKey` is the key file's text, `publicKeyBase64` that text
 * in base64 (the form the configuration keeps); `sign(data)` answers a signature file's text.
 */
export function makeMinisignKey() {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const keyId = randomBytes(8);
  const idText = Buffer.from(keyId).reverse().toString("hex").toUpperCase();
  const keyFile =
    `untrusted comment: minisign public key ${idText}\n` +
    `${b64(Buffer.concat([Buffer.from("Ed"), keyId, raw]))}\n`;
  return {
    publicKey: keyFile,
    publicKeyBase64: b64(keyFile),
    sign(
      data,
      trustedComment = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:tolvane`,
    ) {
      const hash = createHash("blake2b512").update(data).digest();
      const signature = sign(null, hash, privateKey);
      const global = sign(
        null,
        Buffer.concat([signature, Buffer.from(trustedComment)]),
        privateKey,
      );
      return (
        "untrusted comment: signature from minisign secret key\n" +
        `${b64(Buffer.concat([Buffer.from("ED"), keyId, signature]))}\n` +
        `trusted comment: ${trustedComment}\n` +
        `${b64(global)}\n`
      );
    },
  };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Serves /latest.json naming `version` and /download/tolvane with `pkg` (a Buffer), signed
 * with `key`. `servedPackage` replaces the bytes sent (a package that does not match its
 * signature). Answers {manifestUrl, packageUrl, requests, close}; `requests` lists the paths.
 */
export function startUpdateServer({
  key,
  pkg,
  version = "2.1.0",
  notes = "Faster start\nFixes in the settings panel",
  servedPackage = pkg,
  pieces = 8,
  delayMs = 20,
}) {
  const requests = [];
  let base = "";
  const server = createServer(async (req, res) => {
    requests.push(req.url);
    if (req.method === "GET" && req.url === "/latest.json") {
      const manifest = {
        version,
        notes,
        pub_date: "2026-12-01T00:00:00Z",
        platforms: {
          [targetKey()]: {
            url: `${base}/download/tolvane`,
            signature: b64(key.sign(pkg)),
          },
        },
      };
      res.writeHead(200, { "Content-Type": "application/json" });
      return res.end(JSON.stringify(manifest));
    }
    if (req.method === "GET" && req.url === "/download/tolvane") {
      res.writeHead(200, {
        "Content-Type": "application/octet-stream",
        "Content-Length": String(servedPackage.length),
      });
      const step = Math.ceil(servedPackage.length / pieces);
      for (let at = 0; at < servedPackage.length; at += step) {
        if (res.destroyed) return;
        res.write(servedPackage.subarray(at, at + step));
        await sleep(delayMs);
      }
      return res.end();
    }
    res.writeHead(404).end();
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      base = `http://127.0.0.1:${server.address().port}`;
      resolve({
        manifestUrl: `${base}/latest.json`,
        packageUrl: `${base}/download/tolvane`,
        requests,
        close: () =>
          new Promise((done) => {
            server.closeAllConnections();
            server.close(() => done());
          }),
      });
    });
  });
}
