// Writes static/third-party-licenses.html: the licence notice of every open-source
// component that ships, in two sections. The page's part is found by following the
// imports of the page's own code into node_modules the way the browser build resolves
// them, so build tools and compilers that never reach the bundle stay out. The core's
// part comes from the Debian packages it links, as documented under /usr/share/doc.
// Usage: node scripts/licenses.mjs [output file]
import { execFileSync } from 'node:child_process';
import {
  existsSync,
  readdirSync,
  readFileSync,
  renameSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { basename, dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const modules = join(ui, 'node_modules');
const output = resolve(process.argv[2] ?? join(ui, 'static', 'third-party-licenses.html'));

// The Debian packages of the libraries the core links.
export const CORE_PACKAGES = [
  'libgtk-3-0',
  'libwebkit2gtk-4.1-0',
  'libsqlite3-0',
  'libsodium23',
  'libbrotli1',
  'libcurl4',
  'libsecret-1-0',
  'libx11-6',
  'libxtst6',
  'libxfixes3',
  'libpng16-16',
  'nlohmann-json3-dev',
  'libasio-dev',
  'libayatana-appindicator3-1',
];

// Conditions of the production browser build, in the order the bundler tries them.
const CONDITIONS = ['browser', 'production', 'import', 'module', 'default'];
const PAGE_SKIP = new Set([
  'node_modules',
  'build',
  '.svelte-kit',
  'tests',
  'test-results',
  'scripts',
  'bench',
  'static',
  'fixtures',
]);
const SOURCE = /\.(ts|js|mjs|svelte)$/;
const NOT_SHIPPED =
  /(\.test\.ts|\.bench\.ts|\.d\.ts)$|(^|[\\/])(testing|http-testing|test-support)\.ts$/;

// ---------------------------------------------------------------- the page's packages

function pageSources(dir, depth = 0, out = []) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const stat = statSync(path);
    if (stat.isDirectory()) {
      if (!PAGE_SKIP.has(name) && !name.startsWith('.')) pageSources(path, depth + 1, out);
    } else if (depth > 0 && SOURCE.test(name) && !NOT_SHIPPED.test(path)) {
      // Files at the top of ui/ are build configuration, not page code.
      out.push(path);
    }
  }
  return out;
}

function stripComments(code) {
  return code.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[\s;])\/\/.*$/gm, '$1');
}

/** The module specifiers a file loads at run time (type-only imports left out). */
export function runtimeImports(code) {
  const text = stripComments(code);
  const found = [];
  const fromClause = /\b(import|export)\s+(type\s+)?([^;'"]*?)\bfrom\s*['"]([^'"]+)['"]/g;
  for (const m of text.matchAll(fromClause)) {
    if (m[2]) continue;
    // "import { type A, type B } from" loads nothing either.
    const names = m[3].trim();
    if (/^\{[\s\S]*\}$/.test(names)) {
      const items = names
        .slice(1, -1)
        .split(',')
        .map((s) => s.trim())
        .filter(Boolean);
      if (items.length > 0 && items.every((s) => s.startsWith('type '))) continue;
    }
    found.push(m[4]);
  }
  for (const m of text.matchAll(/\bimport\s*['"]([^'"]+)['"]/g)) found.push(m[1]);
  for (const m of text.matchAll(/\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g)) found.push(m[1]);
  return found;
}

function scriptOf(path) {
  const code = readFileSync(path, 'utf8');
  if (!path.endsWith('.svelte')) return code;
  return [...code.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]).join('\n');
}

function splitBare(spec) {
  const parts = spec.split('/');
  const name = spec.startsWith('@') ? parts.slice(0, 2).join('/') : parts[0];
  const rest = parts.slice(spec.startsWith('@') ? 2 : 1).join('/');
  return { name, subpath: rest ? `./${rest}` : '.' };
}

function findPackageDir(name, fromDir) {
  for (let dir = fromDir; ; dir = dirname(dir)) {
    const candidate = join(dir, 'node_modules', name);
    if (existsSync(join(candidate, 'package.json'))) return candidate;
    if (dirname(dir) === dir) return null;
  }
}

function pickTarget(target) {
  if (typeof target === 'string') return target;
  if (Array.isArray(target)) {
    for (const t of target) {
      const hit = pickTarget(t);
      if (hit) return hit;
    }
    return null;
  }
  if (target && typeof target === 'object') {
    for (const [condition, value] of Object.entries(target)) {
      if (CONDITIONS.includes(condition)) {
        const hit = pickTarget(value);
        if (hit) return hit;
      }
    }
  }
  return null;
}

function matchMap(map, key) {
  if (typeof map === 'string' || Array.isArray(map)) return key === '.' ? pickTarget(map) : null;
  if (!map || typeof map !== 'object') return null;
  const keys = Object.keys(map);
  if (!keys.some((k) => k.startsWith('.') || k.startsWith('#'))) {
    return key === '.' ? pickTarget(map) : null;
  }
  if (Object.hasOwn(map, key)) return pickTarget(map[key]);
  for (const pattern of keys) {
    const star = pattern.indexOf('*');
    if (star < 0) continue;
    const head = pattern.slice(0, star);
    const tail = pattern.slice(star + 1);
    if (key.startsWith(head) && key.endsWith(tail) && key.length >= head.length + tail.length) {
      const middle = key.slice(head.length, key.length - tail.length);
      const target = pickTarget(map[pattern]);
      if (target) return target.replaceAll('*', middle);
    }
  }
  return null;
}

function asFile(path) {
  for (const candidate of [path, `${path}.js`, `${path}.mjs`, join(path, 'index.js')]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return null;
}

function readJson(path) {
  return JSON.parse(readFileSync(path, 'utf8'));
}

function resolvePackage(dir, subpath) {
  const pkg = readJson(join(dir, 'package.json'));
  if (pkg.exports !== undefined) {
    const target = matchMap(pkg.exports, subpath);
    return target ? asFile(join(dir, target)) : null;
  }
  if (subpath !== '.') return asFile(join(dir, subpath));
  const main =
    (typeof pkg.browser === 'string' && pkg.browser) || pkg.module || pkg.main || 'index.js';
  return asFile(join(dir, main));
}

function packageDirOf(file) {
  const rel = relative(modules, file);
  if (rel.startsWith('..')) return null;
  const parts = file.split(sep);
  const at = parts.lastIndexOf('node_modules');
  const scoped = parts[at + 1]?.startsWith('@');
  return parts.slice(0, at + (scoped ? 3 : 2)).join(sep);
}

// SvelteKit's virtual "$app/..." modules are files of its client runtime.
function kitAppModule(spec) {
  const name = spec.slice('$app/'.length);
  const base = join(modules, '@sveltejs', 'kit', 'src', 'runtime', 'app');
  return asFile(join(base, name)) ?? asFile(join(base, name, 'client'));
}

function resolveFrom(spec, importer) {
  const dir = dirname(importer);
  if (spec.startsWith('.') || spec.startsWith('/')) return asFile(resolve(dir, spec));
  if (spec.startsWith('$app/')) return kitAppModule(spec);
  if (spec.startsWith('#')) {
    const pkgDir = packageDirOf(importer);
    if (!pkgDir) return null;
    const target = matchMap(readJson(join(pkgDir, 'package.json')).imports, spec);
    return target && !target.endsWith('.d.ts') ? asFile(join(pkgDir, target)) : null;
  }
  if (spec.startsWith('$') || spec.startsWith('node:') || spec.startsWith('virtual:')) return null;
  const { name, subpath } = splitBare(spec);
  const pkgDir = findPackageDir(name, dir);
  return pkgDir ? resolvePackage(pkgDir, subpath) : null;
}

/** Directories of the npm packages whose code the page's bundle contains. */
export function pagePackages() {
  const sources = pageSources(ui);
  const entries = [];
  for (const file of sources) {
    for (const spec of runtimeImports(scriptOf(file))) {
      if (spec.startsWith('.') || spec.startsWith('$') || spec.startsWith('/')) {
        if (spec.startsWith('$app/')) entries.push(kitAppModule(spec));
        continue;
      }
      entries.push(resolveFrom(spec, file));
    }
  }
  // What the compiler and the router add to every build: the component runtime that
  // compiled components import, and the client router that starts the page.
  const anchor = join(ui, 'package.json');
  if (sources.some((f) => f.endsWith('.svelte'))) {
    entries.push(resolveFrom('svelte/internal/client', anchor));
    entries.push(resolveFrom('svelte/internal/disclose-version', anchor));
  }
  const kit = findPackageDir('@sveltejs/kit', ui);
  if (kit) entries.push(asFile(join(kit, 'src', 'runtime', 'client', 'entry.js')));

  const seen = new Set();
  const packages = new Set();
  const queue = entries.filter(Boolean);
  while (queue.length) {
    const file = queue.pop();
    if (seen.has(file)) continue;
    seen.add(file);
    const pkg = packageDirOf(file);
    if (pkg) packages.add(pkg);
    if (!/\.(m?js)$/.test(file)) continue;
    for (const spec of runtimeImports(readFileSync(file, 'utf8'))) {
      const next = resolveFrom(spec, file);
      if (next) queue.push(next);
    }
  }
  return [...packages];
}

const LICENSE_FILE = /^(licen[cs]e|copying|notice)([.-].*)?$/i;

function repositoryUrl(pkg) {
  let url = typeof pkg.repository === 'string' ? pkg.repository : pkg.repository?.url;
  if (!url) return pkg.homepage || `https://www.npmjs.com/package/${pkg.name}`;
  if (/^[\w.-]+\/[\w.-]+$/.test(url)) return `https://github.com/${url}`;
  url = url
    .replace(/^git\+/, '')
    .replace(/^git:\/\//, 'https://')
    .replace(/\.git$/, '');
  url = url.replace(/^github:/, 'https://github.com/');
  const directory = typeof pkg.repository === 'object' ? pkg.repository.directory : undefined;
  if (directory && url.startsWith('https://github.com/')) url += `/tree/main/${directory}`;
  return url;
}

function licenseName(pkg) {
  if (typeof pkg.license === 'string') return pkg.license;
  if (pkg.license?.type) return pkg.license.type;
  if (Array.isArray(pkg.licenses)) return pkg.licenses.map((l) => l.type ?? l).join(' OR ');
  return 'see the licence text';
}

export function pageEntry(dir) {
  const pkg = readJson(join(dir, 'package.json'));
  const files = readdirSync(dir)
    .filter((f) => LICENSE_FILE.test(f) && statSync(join(dir, f)).isFile())
    .sort();
  const text = files.map((f) => readFileSync(join(dir, f), 'utf8').trim()).join('\n\n');
  return {
    name: pkg.name,
    version: pkg.version,
    license: licenseName(pkg),
    source: repositoryUrl(pkg),
    text:
      text || `The package carries no licence file; its package.json names ${licenseName(pkg)}.`,
  };
}

// ---------------------------------------------------------------- the core's packages

function dpkgField(pkg, format) {
  try {
    return execFileSync('dpkg-query', ['-W', '-f', format, pkg], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    }).trim();
  } catch {
    return '';
  }
}

/** The licence of the package's own files, from a machine-readable copyright file. */
export function copyrightSummary(text) {
  const header = text.split(/\n\s*\n/)[0];
  const source = /^Source:\s*(\S+)/m.exec(header)?.[1];
  let license = '';
  if (/^Format:/m.test(header)) {
    for (const stanza of text.split(/\n\s*\n/)) {
      if (/^Files:\s*\*\s*$/m.test(stanza)) {
        license = /^License:\s*(.+)$/m.exec(stanza)?.[1]?.trim() ?? '';
        break;
      }
    }
  }
  return { source: source && /^https?:\/\//.test(source) ? source : undefined, license };
}

export function coreEntry(pkg, docRoot = '/usr/share/doc') {
  const file = join(docRoot, pkg, 'copyright');
  if (!existsSync(file)) return null;
  const text = readFileSync(file, 'utf8');
  const summary = copyrightSummary(text);
  const version = dpkgField(pkg, '${Version}');
  const sourcePackage = dpkgField(pkg, '${source:Package}') || pkg;
  return {
    name: pkg,
    version: version || 'unknown',
    license: summary.license || 'see the licence text',
    source:
      summary.source ??
      `https://sources.debian.org/src/${sourcePackage}/${version ? version.replace(/^\d+:/, '') : ''}`,
    text: text.trim(),
  };
}

// ---------------------------------------------------------------- the document

const escape = (s) =>
  String(s).replace(
    /[&<>"']/g,
    (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c],
  );

const STYLE = `
:root { color-scheme: light dark; --bg: #ffffff; --fg: #1f1d2b; --muted: #5c5a80; --border: #d9d7ea; --code: #f5f4fb; --link: #6d28d9; }
@media (prefers-color-scheme: dark) { :root { --bg: #12121a; --fg: #f1f0ff; --muted: #9b99c0; --border: #2d2d4a; --code: #1a1a2e; --link: #a78bfa; } }
* { box-sizing: border-box; }
body { margin: 0; background: var(--bg); color: var(--fg); font: 14px/1.5 system-ui, -apple-system, "Segoe UI", sans-serif; }
main { max-width: 860px; margin: 0 auto; padding: 24px 16px 48px; }
h1 { font-size: 22px; margin: 0 0 8px; }
h2 { font-size: 17px; margin: 32px 0 8px; padding-bottom: 4px; border-bottom: 1px solid var(--border); }
h3 { font-size: 15px; margin: 0; }
p { margin: 4px 0; color: var(--muted); }
a { color: var(--link); word-break: break-all; }
article { margin: 16px 0; padding: 12px; border: 1px solid var(--border); border-radius: 8px; }
pre { margin: 8px 0 0; padding: 8px; max-height: 320px; overflow: auto; background: var(--code); border-radius: 6px; font: 12px/1.45 ui-monospace, monospace; white-space: pre-wrap; word-wrap: break-word; }
`;

function entryHtml(e) {
  return `<article>
<h3>${escape(e.name)} <span class="version">${escape(e.version)}</span></h3>
<p>License: ${escape(e.license)}</p>
<p>Source: <a href="${escape(e.source)}" rel="noreferrer">${escape(e.source)}</a></p>
<pre>${escape(e.text)}</pre>
</article>`;
}

export function renderNotice(page, core) {
  const section = (id, title, note, entries) => `<section id="${id}">
<h2>${title}</h2>
<p>${note}</p>
${entries.map(entryHtml).join('\n')}
</section>`;
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tolvane third-party licenses</title>
<style>${STYLE}</style>
</head>
<body>
<main>
<h1>Third-party licenses</h1>
<p>Tolvane is built with the open-source components listed below.</p>
${section('page', 'User interface', 'Packages whose code is part of the page.', page)}
${section('core', 'Core', 'Libraries the native program links, with the copyright files of their Debian packages.', core)}
</main>
</body>
</html>
`;
}

function main() {
  const page = pagePackages()
    .map(pageEntry)
    .sort((a, b) => a.name.localeCompare(b.name));
  const core = CORE_PACKAGES.map((p) => coreEntry(p)).filter(Boolean);
  const html = renderNotice(page, core);
  // An unchanged notice keeps its file, so incremental builds see nothing new.
  const unchanged = existsSync(output) && readFileSync(output, 'utf8') === html;
  if (!unchanged) {
    const temp = `${output}.${process.pid}.tmp`;
    writeFileSync(temp, html);
    renameSync(temp, output);
  }
  console.log(
    `${basename(output)}: ${page.length} page packages, ${core.length} core packages, ${Math.round(html.length / 1024)} KB`,
  );
}

if (resolve(process.argv[1] ?? '') === fileURLToPath(import.meta.url)) main();
