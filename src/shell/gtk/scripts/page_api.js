// The page-facing API, injected into the main world of the top document at
// document start. It holds no authority: every call is carried by the
// bridge's own script in an isolated world, and the host decides it.
(() => {
  'use strict';
  if (window.ombrel) return;
  const pending = new Map();
  const listeners = new Map(); // event name -> Map(id -> handler)
  let nextId = 1;

  window.addEventListener('ombrel-bridge:reply', (e) => {
    let reply;
    try {
      reply = JSON.parse(e.detail);
    } catch {
      return;
    }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value);
    else call.reject(new Error(reply.error));
  });

  window.addEventListener('ombrel-bridge:event', (e) => {
    let message;
    try {
      message = JSON.parse(e.detail);
    } catch {
      return;
    }
    const handlers = listeners.get(message.event);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try {
        handler({ event: message.event, payload: message.payload });
      } catch (error) {
        console.error(error);
      }
    }
  });

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      let text;
      try {
        text = JSON.stringify(args === undefined ? {} : args);
      } catch (error) {
        reject(error);
        return;
      }
      pending.set(id, { resolve, reject });
      window.dispatchEvent(
        new CustomEvent('ombrel-bridge:invoke', { detail: JSON.stringify({ id, command: String(command), args: text }) }),
      );
    });
  }

  // Resolves to a function that removes the handler again.
  async function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('handler must be a function');
    const id = await invoke('plugin:event|listen', { event });
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return async () => {
      const handlers = listeners.get(event);
      if (!handlers || !handlers.delete(id)) return;
      if (handlers.size === 0) listeners.delete(event);
      await invoke('plugin:event|unlisten', { event, id });
    };
  }

  Object.defineProperty(window, 'ombrel', {
    value: Object.freeze({ invoke, listen }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
