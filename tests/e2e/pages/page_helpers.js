// Page-side helpers of the page tests, put into each loaded page as window.__t. They only
// read the page: find elements, measure them, and keep a timeline of what happened and
// when (events from native code, changes of watched values, key events).
(() => {
  if (window.__t) return;
  const at = () => performance.timeOrigin + performance.now();
  const timeline = [];

  // "text=Done" is the innermost element whose whole text is "Done" ("button:text=Done"
  // the innermost button), "js=..." the element an expression gives; anything else is a
  // CSS selector.
  const find = (selector) => {
    if (selector.startsWith("js=")) return (0, eval)(selector.slice(3)) ?? null;
    const split = selector.indexOf("text=");
    if (split < 0) return document.querySelector(selector);
    const within = split === 0 ? "*" : selector.slice(0, split).replace(/:$/, "");
    const wanted = selector.slice(split + 5);
    const matches = [...document.body.querySelectorAll(within)].filter(
      (el) => (el.innerText ?? el.textContent ?? "").trim() === wanted,
    );
    return matches.find((el) => !matches.some((other) => other !== el && el.contains(other))) ?? null;
  };
  const rect = (selector) => {
    const el = find(selector);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  };

  // Events as the page receives them, before its own listeners run.
  const deliver = window.__quorvel_event;
  window.__quorvel_event = (name, payload) => {
    timeline.push({ kind: "event", name, payload, at: at() });
    return deliver ? deliver(name, payload) : undefined;
  };

  // Console errors (the pages report failures there and nowhere else).
  const consoleError = console.error.bind(console);
  console.error = (...args) => {
    timeline.push({ kind: "console", text: args.map((a) => String(a)).join(" "), at: at() });
    consoleError(...args);
  };

  // Script errors and promises rejected with nobody to catch them.
  window.addEventListener("error", (e) => {
    timeline.push({ kind: "page-error", text: String(e.message), at: at() });
  });
  window.addEventListener("unhandledrejection", (e) => {
    timeline.push({ kind: "page-error", text: `unhandled rejection: ${e.reason}`, at: at() });
  });

  // Watched values: each change is stamped when the DOM mutation that made it is seen.
  const watched = new Map();
  const sample = () => {
    for (const [name, entry] of watched) {
      let value;
      try {
        value = entry.fn();
      } catch (error) {
        value = `error: ${error}`;
      }
      const text = JSON.stringify(value);
      if (text !== entry.last) {
        entry.last = text;
        timeline.push({ kind: "watch", name, value, at: at() });
      }
    }
  };
  new MutationObserver(sample).observe(document.documentElement, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
  });

  // Clicks as the document sees them first (capture phase), before the page's handler
  // runs: a timer that the handler starts cannot end before this stamp plus its delay,
  // however late the page then draws what the handler set.
  document.addEventListener(
    "click",
    () => {
      timeline.push({ kind: "click", at: at() });
    },
    true,
  );

  // Key events as the document sees them first (capture phase), and whether they went on
  // to the window (bubble phase) and had their default action stopped.
  const keys = [];
  document.addEventListener(
    "keydown",
    (e) => {
      const record = {
        type: e.type,
        key: e.key,
        code: e.code,
        ctrlKey: e.ctrlKey,
        metaKey: e.metaKey,
        altKey: e.altKey,
        shiftKey: e.shiftKey,
        altGraph: e.getModifierState("AltGraph"),
        meta: e.getModifierState("Meta"),
        os: e.getModifierState("OS"),
        super: e.getModifierState("Super"),
        reachedWindow: false,
        defaultPrevented: false,
        at: at(),
      };
      keys.push(record);
      setTimeout(() => {
        record.defaultPrevented = e.defaultPrevented;
      }, 0);
    },
    true,
  );
  window.addEventListener("keydown", () => {
    if (keys.length > 0) keys[keys.length - 1].reachedWindow = true;
  });
  // Key releases as the document sees them, counted since the helpers went in: once the
  // last key of a chord is up, the page has handled every key of it.
  let keyups = 0;
  document.addEventListener(
    "keyup",
    () => {
      keyups += 1;
    },
    true,
  );

  window.__t = {
    find,
    rect,
    at,
    text: (selector) => {
      const el = find(selector);
      return el ? el.innerText : "";
    },
    style: (selector, property) => {
      const el = find(selector);
      return el ? getComputedStyle(el).getPropertyValue(property) : null;
    },
    watch: (name, fn) => {
      watched.set(name, { fn, last: undefined });
      sample();
    },
    timeline: (kind, name) =>
      timeline.filter((e) => (!kind || e.kind === kind) && (!name || e.name === name)),
    keys: () => keys.slice(),
    keyups: () => keyups,
    clear: () => {
      timeline.length = 0;
      keys.length = 0;
      for (const entry of watched.values()) entry.last = undefined;
      sample();
    },
    frame: () => new Promise((resolve) => requestAnimationFrame(() => resolve())),
  };
})();
