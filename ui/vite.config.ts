import { resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

const root = import.meta.dirname;
const entries = {
  main: resolve(root, 'index.html'),
  'mini-window': resolve(root, 'src/mini-window.html'),
};

type ModuleInfoLookup = (
  id: string,
) => { importers: readonly string[]; dynamicImporters: readonly string[] } | null;

// The native side embeds exactly three scripts: one per page plus one shared
// module that both pages load. Libraries and every module reachable from both
// entries go to the shared chunk "tokens" (its CSS becomes the one style sheet).
function sharedChunk() {
  const reach = new Map<string, Set<string>>();
  const entryIds = new Set(Object.values(entries).map((p) => p.replace(/\\/g, '/')));

  function entriesReaching(id: string, info: ModuleInfoLookup, seen: Set<string>): Set<string> {
    const known = reach.get(id);
    if (known) return known;
    const out = new Set<string>();
    if (entryIds.has(id)) out.add(id);
    if (seen.has(id)) return out;
    seen.add(id);
    const mod = info(id);
    for (const parent of [...(mod?.importers ?? []), ...(mod?.dynamicImporters ?? [])]) {
      for (const e of entriesReaching(parent, info, seen)) out.add(e);
    }
    seen.delete(id);
    return out;
  }

  return (id: string, meta: { getModuleInfo: ModuleInfoLookup }): string | undefined => {
    if (id.includes('/node_modules/') || id.startsWith('\0') || /\.css($|\?)/.test(id))
      return 'tokens';
    if (entryIds.has(id)) return undefined;
    const hit = entriesReaching(id, meta.getModuleInfo, new Set());
    return hit.size > 1 ? 'tokens' : undefined;
  };
}

// The native program embeds a fixed set of files and trusts exactly the
// three scripts by hash, so a build that splits further (a dynamic import,
// a second style sheet) must fail here rather than at run time.
function exactOutput(): Plugin {
  const allowed = new Set(['main', 'mini-window', 'tokens']);
  return {
    name: 'nuvrel-exact-output',
    apply: 'build',
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type === 'chunk' && !allowed.has(file.name)) {
          this.error(
            `unexpected script chunk "${file.fileName}": pages must not split further (no dynamic import)`,
          );
        }
        if (
          file.type === 'asset' &&
          file.fileName.endsWith('.css') &&
          !file.fileName.startsWith('assets/tokens-')
        ) {
          this.error(
            `unexpected style sheet "${file.fileName}": all styles belong to the shared sheet`,
          );
        }
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), exactOutput()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    // The shared module carries React, xterm.js and the icons for both pages.
    chunkSizeWarningLimit: 1024,
    rollupOptions: {
      input: entries,
      output: { manualChunks: sharedChunk() },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
