import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The faces the sign-in view and the main view draw with. Fetched while the
// script loads, they are ready for the first layout instead of arriving after
// it and making the view lay its text out a second time.
const FIRST_VIEW_FONTS = [
  'inter-latin-400-normal',
  'inter-latin-500-normal',
  'inter-latin-600-normal',
  'bricolage-grotesque-latin-600-normal',
  'fraunces-latin-500-italic',
  'jetbrains-mono-latin-400-normal',
  'jetbrains-mono-latin-500-normal',
];

function preloadFirstViewFonts(): Plugin {
  return {
    name: 'brimvale-preload-fonts',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const files = Object.keys(ctx.bundle ?? {});
        return FIRST_VIEW_FONTS.map((face) => {
          const file = files.find((f) => f.startsWith(`assets/${face}-`) && f.endsWith('.woff2'));
          if (!file) throw new Error(`font ${face} is not in the build`);
          return {
            tag: 'link',
            attrs: { rel: 'preload', as: 'font', type: 'font/woff2', href: `/${file}`, crossorigin: '' },
            injectTo: 'head' as const,
          };
        });
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), preloadFirstViewFonts()],
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The embedded web view is Chromium 102 (Qt WebEngine 6.4).
    target: 'chrome102',
    // Every font file must stay a real file in dist/assets: the host embeds
    // them, and the page may not depend on inlined copies.
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
