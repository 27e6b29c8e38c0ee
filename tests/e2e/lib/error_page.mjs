// The startup error page as the user must see it, written out line by line
// independently of the host's code, to compare the decoded data: URL with.

const LINES = [
  '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Ombrel \u2014 startup error</title><style>',
  'html,body{margin:0;height:100%;background:#1a1612;color:#c8b899;',
  '  font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",system-ui,sans-serif;',
  '  display:flex;align-items:center;justify-content:center}',
  '.w{max-width:640px;padding:32px;text-align:left}',
  'h1{font-weight:400;color:#d4a25a;letter-spacing:0.04em;font-family:Georgia,serif;font-size:28px;margin:0 0 16px}',
  '.err{background:#2a1f1a;border:1px solid #4a3a2a;border-left:3px solid #e58a72;',
  '  padding:12px 14px;border-radius:6px;font-family:ui-monospace,Menlo,Consolas,monospace;',
  '  font-size:12px;color:#e58a72;margin:12px 0}',
  '.log{background:#2a2520;padding:8px 10px;border-radius:4px;',
  '  font-family:ui-monospace,Menlo,Consolas,monospace;font-size:11px;color:#a8a08c;',
  '  word-break:break-all;margin:8px 0}',
  'p{line-height:1.5;color:#a8a08c;font-size:14px}',
  '.hint{font-size:12px;color:#7a6e54;margin-top:24px}',
  '</style></head><body><div class="w">',
  '<h1>Startup error</h1>',
  '<div class="err">\u0000ERROR\u0000</div>',
  "<p>The bundled Next.js server didn't come up. Full log:</p>",
  '<div class="log">\u0000LOG\u0000</div>',
  '<p class="hint">Try quitting Ombrel and reopening it. If this keeps happening, copy the log file into a GitHub issue.</p>',
  '</div></body></html>',
];

const escape = (text) => text.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;');

export function expectedErrorPage(errorText, logPathText) {
  return LINES.join('\n').replace('\u0000ERROR\u0000', () => escape(errorText)).replace('\u0000LOG\u0000', () => escape(logPathText));
}
