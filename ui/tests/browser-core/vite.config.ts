// The test page of the page-and-core browser layer: engine and desktop code, with a test hook
// on window, built apart from the app into ui/tests/browser-core/build.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const ui = fileURLToPath(new URL('../..', import.meta.url));
const here = fileURLToPath(new URL('.', import.meta.url));

export default defineConfig({
  root: `${here}page`,
  base: '/',
  logLevel: 'warn',
  resolve: {
    alias: Object.fromEntries(
      ['desktop', 'shell', 'engine', 'i18n'].map((dir) => [`$${dir}`, `${ui}${dir}`]),
    ),
  },
  build: {
    outDir: `${here}build`,
    emptyOutDir: true,
    // Under the core's policy a script must come from a file of our own, never inline.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    target: 'es2022',
  },
});
