import { defineConfig, type Plugin } from "vite";

// The dev server runs the pages against the core host (velto_core_host, started with
// --allow-origin http://127.0.0.1:1420): its bridge comes first, and every call and event goes
// to the host at VELTO_CORE_HOST_URL, the address it printed. Open
// http://127.0.0.1:1420/?token=<the token it printed>. The forwarded requests name the host as
// theirs (it answers no other name) and keep the page's origin, which it checks.
const host = process.env.VELTO_CORE_HOST_URL;
const devBridge: Plugin = {
  name: "velto-dev-bridge",
  apply: "serve",
  transformIndexHtml: (html) => html.replace('<script type="module" src="/src/main.tsx">', '<script src="/__velto/bridge.js"></script>\n    <script type="module" src="/src/main.tsx">'),
};

// One page for both windows; everything it loads is a file of its own (the policy allows no
// inline script or style and no data: addresses).
export default defineConfig({
  plugins: [devBridge],
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  server: { port: 1420, strictPort: true, host: "127.0.0.1", proxy: host ? { "/__velto": { target: host, changeOrigin: true } } : undefined },
  build: {
    target: "es2020",
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    reportCompressedSize: false,
    sourcemap: false,
    // Fixed names: the files are embedded with the program, so no cache needs busting.
    rollupOptions: { output: { entryFileNames: "app.js", chunkFileNames: "[name].js", assetFileNames: (a) => (a.name?.endsWith(".css") ? "app.css" : "[name][extname]") } },
  },
});
