import adapter from '@sveltejs/adapter-static';

const pageFolders = [
  'desktop',
  'engine',
  'overlay',
  'settings',
  'context',
  'library',
  'learning',
  'kit',
  'i18n',
  'bench',
];

// The build stamp must be one value for the whole build, and the config is evaluated more than
// once per build.
process.env.TOLVANE_BUILD_STAMP ??= String(Date.now());
const buildStamp = process.env.TOLVANE_BUILD_STAMP;

/** @type {import('@sveltejs/kit').Config} */
const config = {
  kit: {
    adapter: adapter({ pages: 'build', assets: 'build', fallback: 'index.html', strict: false }),
    files: {
      routes: 'routes',
      appTemplate: 'app.html',
      errorTemplate: 'error.html',
      lib: 'shell',
      assets: 'static',
    },
    alias: {
      $desktop: 'desktop',
      $shell: 'shell',
      $engine: 'engine',
      $overlay: 'overlay',
      $settings: 'settings',
      $context: 'context',
      $library: 'library',
      $learning: 'learning',
      $kit: 'kit',
      $i18n: 'i18n',
    },
    // The page is served from the embedded asset table under our own scheme; keep
    // the boot script inline so its hash can be listed in the policy.
    output: { bundleStrategy: 'split' },
    inlineStyleThreshold: 0,
    version: { name: buildStamp },
    typescript: {
      // The page's modules live in folders of their own beside the routes.
      config: (cfg) => {
        for (const dir of pageFolders) {
          for (const ext of ['ts', 'svelte']) cfg.include.push(`../${dir}/**/*.${ext}`);
        }
      },
    },
  },
};

export default config;
