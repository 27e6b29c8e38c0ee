// The bridge's own script, injected into an isolated script world of the top
// document at document start. Page scripts cannot reach this world, so what
// it reports about its document (address, top or not) is its own view; the
// host still compares it with the address it saw committed.
(() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ombrel;
  if (!handler || window.top !== window) return;

  const MAX_CALL = 1 << 20;

  function reply(id, body) {
    body.id = id;
    window.dispatchEvent(new CustomEvent('ombrel-bridge:reply', { detail: JSON.stringify(body) }));
  }

  async function send(command, args) {
    const envelope = JSON.stringify({ command, args, href: String(window.location.href), top: window.top === window });
    if (envelope.length > MAX_CALL) return { ok: false, error: 'the arguments of ' + command + ' are too large' };
    const answer = await handler.postMessage(envelope);
    return JSON.parse(answer);
  }

  window.addEventListener('ombrel-bridge:invoke', async (e) => {
    if (typeof e.detail !== 'string') return;
    let call;
    try {
      call = JSON.parse(e.detail);
    } catch {
      return;
    }
    if (typeof call.id !== 'number' || typeof call.command !== 'string' || typeof call.args !== 'string') return;
    try {
      reply(call.id, await send(call.command, call.args));
    } catch (error) {
      reply(call.id, { ok: false, error: String(error && error.message ? error.message : error) });
    }
  });

  // Called by the host to hand an event to the page's listeners.
  globalThis.__ombrelDeliver = (text) => {
    window.dispatchEvent(new CustomEvent('ombrel-bridge:event', { detail: text }));
  };

  // Links meant for a new window open in the user's default handler, through
  // the same checked path as any other call; the web view stays where it is.
  const external = /^(https?:|mailto:|tel:)/i;
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const anchor = e.target instanceof Element ? e.target.closest('a[href], area[href]') : null;
    if (!anchor) return;
    const url = anchor.href;
    if (!external.test(url)) return;
    if (anchor.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    e.preventDefault();
    send('plugin:opener|open_url', JSON.stringify({ url })).catch(() => {});
  });
})();
