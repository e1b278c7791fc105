// The About section of the app page on the real core's updater, against a loopback release
// server with a key pair made here: check, download with progress, signature verified,
// installed, restart requested; and a package that does not match its signature refused.
// The harness runs from a copy, since installing replaces the running executable.
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHarness } from '../../../tests/harness/client.mjs';
import { makeMinisignKey, startUpdateServer } from '../../../tests/fakes/update_server.mjs';
import { expect, until } from '../support/browser.mjs';
import { openBridgedPage } from './bridge.mjs';

// A stand-in for the next release's executable, large enough to arrive in several pieces.
function releasePackage() {
  const head = Buffer.from('#!/bin/sh\necho "Tolvane 2.1.0"\nexit 0\n');
  const pad = Buffer.alloc(192 * 1024);
  for (let i = 0; i < pad.length; i++) pad[i] = (i * 31 + 7) & 0xff;
  return Buffer.concat([head, Buffer.from('#'), pad]);
}

// The harness, copied to a folder of its own, pointed at the server and the test key.
async function start(binary, { key, pkg, servedPackage }) {
  const server = await startUpdateServer({ key, pkg, servedPackage });
  const dir = mkdtempSync(join(tmpdir(), 'tolvane-update-'));
  const executable = join(dir, 'tolvane-harness');
  copyFileSync(binary, executable);
  chmodSync(executable, 0o755);
  const harness = startHarness(executable, {
    timeoutMs: 60000,
    env: {
      TOLVANE_HARNESS_UPDATE_ENDPOINT: server.manifestUrl,
      TOLVANE_HARNESS_UPDATE_PUBKEY: key.publicKeyBase64,
    },
  });
  return {
    server,
    harness,
    executable,
    original: readFileSync(binary),
    async stop() {
      await harness.send({ do: 'quit' }).catch(() => null);
      await harness.close();
      await server.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

async function openAbout(browser, harness, appDir) {
  const bridged = await openBridgedPage(browser, harness, appDir, {
    viewport: { width: 600, height: 640 },
  });
  const { page } = bridged;
  await page.goto('https://tolvane.test/');
  await page.waitForSelector('main[data-version="1.0.0"]', { timeout: 15000 });
  await page.locator('[data-open-settings]').click();
  await page.locator('#settings-section-about > button').click();
  await page.locator('[data-app-version]').waitFor();
  return bridged;
}

export default async function about({ binary, browser, appDir, check, skip }) {
  const key = makeMinisignKey();
  const pkg = releasePackage();

  // Without a harness that takes the test's endpoint and key, the updater asks the real
  // release server and trusts only the real key: nothing here can be tested.
  {
    const probe = await start(binary, { key, pkg });
    const answer = await probe.harness.send({ invoke: 'plugin:updater|check' });
    const reached = probe.server.requests.includes('/latest.json');
    await probe.stop();
    if (!reached) {
      const reason =
        'the harness does not take TOLVANE_HARNESS_UPDATE_ENDPOINT / TOLVANE_HARNESS_UPDATE_PUBKEY ' +
        `(check answered ${JSON.stringify(answer)})`;
      skip('the About section checks, downloads with progress, verifies and restarts', reason);
      skip(
        'a package that does not match its signature is refused and nothing is replaced',
        reason,
      );
      return;
    }
  }

  await check(
    'the About section checks, downloads with progress, verifies and restarts',
    async () => {
      const run = await start(binary, { key, pkg });
      const bridged = await openAbout(browser, run.harness, appDir);
      const { page } = bridged;
      const section = page.locator('#settings-section-about');
      try {
        await section.getByRole('button', { name: 'Check for updates' }).click();
        await section.getByText('Update available: v2.1.0').waitFor();
        const notes = await section.locator('[data-release-notes]').textContent();
        expect(
          notes === 'Faster start\nFixes in the settings panel',
          `notes ${JSON.stringify(notes)}`,
        );

        await section.getByRole('button', { name: 'Download & Install' }).click();
        await until(
          () => bridged.calls.some((c) => c.cmd === 'plugin:process|restart'),
          `no restart; page errors: ${bridged.problems.join(' | ') || 'none'}`,
          30000,
        );
        bridged.coreEnded();
        const { code } = await run.harness.exited;
        expect(code === 0, `the harness ended with ${code}`);

        // The progress the page was given, in the order it was given.
        const progress = bridged.events
          .filter((e) => e.event === 'updater-download')
          .map((e) => e.payload);
        const kinds = progress.map((p) => p.event);
        expect(kinds[0] === 'Started' && kinds.at(-1) === 'Finished', `events ${kinds}`);
        expect(
          progress[0].data.contentLength === pkg.length,
          `Started ${JSON.stringify(progress[0])}`,
        );
        const bytes = progress
          .filter((p) => p.event === 'Progress')
          .reduce((n, p) => n + p.data.chunkLength, 0);
        expect(bytes === pkg.length, `progress adds up to ${bytes} of ${pkg.length}`);
        expect(kinds.filter((k) => k === 'Progress').length > 1, 'the download came in one piece');
        await section.locator('[data-restarting]').waitFor();

        // Installed only after the signature verified: the executable is now the package.
        expect(readFileSync(run.executable).equals(pkg), 'the executable was not replaced');
        // The automatic check may read the manifest too; the package is fetched once.
        const downloads = run.server.requests.filter((r) => r === '/download/tolvane');
        expect(downloads.length === 1, `server saw ${run.server.requests}`);
      } finally {
        await bridged.stop();
        await run.stop();
      }
    },
  );

  await check(
    'a package that does not match its signature is refused and nothing is replaced',
    async () => {
      const tampered = Buffer.from(pkg);
      tampered[tampered.length - 1] ^= 0xff;
      const run = await start(binary, { key, pkg, servedPackage: tampered });
      const bridged = await openAbout(browser, run.harness, appDir);
      const { page } = bridged;
      const section = page.locator('#settings-section-about');
      try {
        await section.getByRole('button', { name: 'Check for updates' }).click();
        await section.getByText('Update available: v2.1.0').waitFor();
        await section.getByRole('button', { name: 'Download & Install' }).click();
        await section.getByText(/signature does not match/).waitFor({ timeout: 30000 });
        // The install is offered again; the program neither restarted nor changed.
        await section.getByRole('button', { name: 'Download & Install' }).waitFor();
        expect(!bridged.calls.some((c) => c.cmd === 'plugin:process|restart'), 'restart requested');
        expect(readFileSync(run.executable).equals(run.original), 'the executable was changed');
      } finally {
        await bridged.stop();
        await run.stop();
      }
    },
  );
}
