import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig(({ mode }) => ({
  plugins: [sveltekit()],
  server: { port: 1420, strictPort: true },
  resolve: mode === 'test' ? { conditions: ['browser'] } : undefined,
  test: {
    environment: 'jsdom',
    // Cold imports of components can take seconds on a loaded machine; this is a guard
    // against hangs, not a time limit on the code.
    testTimeout: 30000,
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'build/**', '.svelte-kit/**', 'tests/browser/**'],
    benchmark: { include: ['bench/**/*.bench.ts'] },
  },
}));
