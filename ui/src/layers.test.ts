// @vitest-environment node
// The page's folders form layers, and imports go down only:
//   the entries (App, MiniWindowApp, main, mini-window) -> features/<name> -> shared ->
//   emulator -> lib -> api -> ipc.
// A feature never imports another feature (the entries compose them), a hook never imports
// a component, nothing below the features imports React, and no file imports itself back
// through others. Test files may reach any layer (they assemble what they test), but test
// helpers (test/) serve test files only.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const SRC = fileURLToPath(new URL('.', import.meta.url));

/** Each file's imports: files inside src (relative to it) and packages. */
type ImportGraph = Map<string, { files: string[]; packages: string[] }>;

const RANK: Record<string, number> = {
  entry: 6,
  features: 5,
  shared: 4,
  emulator: 3,
  lib: 2,
  api: 1,
  ipc: 0,
};

const isTest = (file: string) => /\.test\.tsx?$/.test(file);
const isHook = (file: string) => /(^|\/)use[A-Z][^/]*\.tsx?$/.test(file);
const isComponent = (file: string) => file.endsWith('.tsx') && !isHook(file);
const isReact = (pkg: string) => pkg === 'react' || pkg.startsWith('react/') || pkg === 'react-dom';

/** The layer of a file, and for a feature its name; assets and styles belong to none. */
function layerOf(file: string): { layer: string; feature?: string } | null {
  const parts = file.split('/');
  if (parts.length === 1) return { layer: 'entry' };
  if (parts[0] === 'features') return { layer: 'features', feature: parts[1] };
  if (parts[0] === 'test') return { layer: 'test' };
  return parts[0] in RANK ? { layer: parts[0] } : null;
}

/** What is wrong with one import, or null. */
function importFault(from: string, to: string): string | null {
  const a = layerOf(from);
  const b = layerOf(to);
  if (!b) return null; // an asset or a style sheet
  if (b.layer === 'test') return isTest(from) || a?.layer === 'test' ? null : 'test helper';
  if (isHook(from) && isComponent(to)) return 'hook imports a component';
  if (isTest(from) || !a || a.layer === 'test') return null;
  if (RANK[b.layer] > RANK[a.layer]) return `${a.layer} imports ${b.layer}`;
  if (a.feature && b.feature && a.feature !== b.feature) return 'feature imports another feature';
  return null;
}

function layerFaults(graph: ImportGraph): string[] {
  const faults: string[] = [];
  for (const [from, { files, packages }] of graph) {
    for (const to of files) {
      const fault = importFault(from, to);
      if (fault) faults.push(`${from} -> ${to}: ${fault}`);
    }
    const layer = layerOf(from)?.layer;
    if (layer && RANK[layer] < RANK.shared && !isTest(from))
      for (const pkg of packages.filter(isReact))
        faults.push(`${from} -> ${pkg}: React below features`);
  }
  return faults;
}

/** Every import cycle, as the files around it (each reported once). */
function importCycles(graph: ImportGraph): string[][] {
  const cycles: string[][] = [];
  const state = new Map<string, 'open' | 'done'>();
  const stack: string[] = [];
  const visit = (file: string) => {
    state.set(file, 'open');
    stack.push(file);
    for (const next of graph.get(file)?.files ?? []) {
      const s = state.get(next);
      if (s === 'open') cycles.push(stack.slice(stack.indexOf(next)));
      else if (!s) visit(next);
    }
    stack.pop();
    state.set(file, 'done');
  };
  for (const file of [...graph.keys()].sort()) if (!state.has(file)) visit(file);
  return cycles;
}

/** Every module a source names: imports and re-exports, type-only or not, and import(). */
const importsOf = (text: string) =>
  ts.preProcessFile(text, true, true).importedFiles.map((f) => f.fileName);

function resolveImport(fromFile: string, spec: string): string | null {
  const base = path.resolve(path.dirname(path.join(SRC, fromFile)), spec.split('?')[0]);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`]) {
    if (fs.existsSync(candidate) && fs.statSync(candidate).isFile())
      return path.relative(SRC, candidate).split(path.sep).join('/');
  }
  return null;
}

function pageGraph(): { graph: ImportGraph; unresolved: string[] } {
  const graph: ImportGraph = new Map();
  const unresolved: string[] = [];
  const sources = fs
    .readdirSync(SRC, { recursive: true, encoding: 'utf8' })
    .map((f) => f.split(path.sep).join('/'))
    .filter((f) => /\.tsx?$/.test(f) && !f.endsWith('.d.ts'));
  for (const file of sources) {
    const text = fs.readFileSync(path.join(SRC, file), 'utf8');
    const node = { files: [] as string[], packages: [] as string[] };
    for (const spec of importsOf(text)) {
      if (!spec.startsWith('.')) node.packages.push(spec);
      else {
        const target = resolveImport(file, spec);
        if (target) node.files.push(target);
        else unresolved.push(`${file} -> ${spec}`);
      }
    }
    graph.set(file, node);
  }
  return { graph, unresolved };
}

// A graph from a table of imports; a name without an extension is a package.
const fixture = (edges: Record<string, string[]>): ImportGraph => {
  const isFile = (name: string) => /\.\w+$/.test(name);
  return new Map(
    Object.entries(edges).map(([from, to]) => [
      from,
      { files: to.filter(isFile), packages: to.filter((t) => !isFile(t)) },
    ]),
  );
};

describe('the layer check', () => {
  it('reports upward, cross-feature, hook-to-component, React-below and test-helper imports', () => {
    const faults = layerFaults(
      fixture({
        'emulator/Controller.ts': ['lib/platform.ts', 'features/terminal/useTerminal.ts'],
        'features/files/useFiles.ts': ['features/files/FileTabs.tsx', 'lib/tabModel.ts'],
        'features/files/FileTabs.tsx': ['features/terminal/TabBar.tsx', 'shared/Switch.tsx'],
        'lib/tabModel.ts': ['react', 'api/types.ts', 'assets/icon.png'],
        'lib/format.ts': ['test/fakeCore.ts'],
        'lib/format.test.ts': ['test/fakeCore.ts', 'App.tsx', 'react'],
        'App.tsx': ['features/files/FileTabs.tsx', 'features/terminal/TabBar.tsx'],
      }),
    );
    expect(faults).toEqual([
      'emulator/Controller.ts -> features/terminal/useTerminal.ts: emulator imports features',
      'features/files/useFiles.ts -> features/files/FileTabs.tsx: hook imports a component',
      'features/files/FileTabs.tsx -> features/terminal/TabBar.tsx: feature imports another feature',
      'lib/tabModel.ts -> react: React below features',
      'lib/format.ts -> test/fakeCore.ts: test helper',
    ]);
  });

  it('reads type-only imports, re-exports and dynamic imports', () => {
    const text = [
      "import type { A } from './a';",
      "export { b } from '../b';",
      "export type * from './c';",
      "vi.mock('./d', async () => (await import('../test/fake')).bridge);",
      "import icon from '../assets/icon.png?inline';",
    ].join('\n');
    expect(importsOf(text)).toEqual([
      './a',
      '../b',
      './c',
      '../test/fake',
      '../assets/icon.png?inline',
    ]);
  });

  it('reports each cycle once', () => {
    const cycles = importCycles(
      fixture({
        'lib/a.ts': ['lib/b.ts'],
        'lib/b.ts': ['lib/c.ts'],
        'lib/c.ts': ['lib/a.ts', 'lib/d.ts'],
        'lib/d.ts': [],
        'api/x.ts': ['api/x.ts'],
      }),
    );
    expect(cycles).toEqual([['api/x.ts'], ['lib/a.ts', 'lib/b.ts', 'lib/c.ts']]);
  });
});

describe('the page', () => {
  const { graph, unresolved } = pageGraph();

  it('resolves every import and holds the layers and the features', () => {
    expect(unresolved).toEqual([]);
    expect([...graph.keys()].filter((f) => f.startsWith('features/')).length).toBeGreaterThan(50);
    expect(
      graph.get('App.tsx')?.files.filter((f) => f.startsWith('features/')).length,
    ).toBeGreaterThan(10);
    expect(layerFaults(graph)).toEqual([]);
  });

  it('has no import cycle', () => {
    expect(importCycles(graph)).toEqual([]);
  });
});
