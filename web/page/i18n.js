// SPDX-License-Identifier: GPL-2.0-or-later
// The page in the reader's language. Each catalogue (lang/*.js, loaded before
// this script) adds itself to VELORIN_LANGUAGES; the first is the fallback.
// The markup names its words by key:
//   data-i18n="key"                 the element's text (an element inside it
//                                   with data-slot="x" stands for {x})
//   data-i18n-touch="key"           the text instead on a touch screen
//   data-i18n-attr="attr:key ..."   attributes
// The page's scripts set changing texts with say(), so that a change of
// language rewrites them too. A classic script, like the catalogues: it
// works (and boot.js can speak) even where a browser refuses the modules.
(() => {
  const LANGUAGES = globalThis.VELORIN_LANGUAGES ?? [];
  const STORED = 'velorin-language';
  const touch = matchMedia('(hover: none) and (pointer: coarse)').matches;
  const byTag = (tag) => LANGUAGES.find((language) => language.tag === tag);
  const values = new WeakMap(); // element -> the values of its text
  const given = new WeakMap();  // element -> the text say() or the markup's key gave it
  const listeners = [];
  let current = LANGUAGES[0];

  function stored() {
    try {
      return localStorage.getItem(STORED);
    } catch {
      return null; // storage refused (a private window, say)
    }
  }

  // The reader's choice, else the first of the browser's languages that a
  // catalogue is for, else the fallback.
  function chosen() {
    const kept = byTag(stored());
    if (kept) return kept;
    for (const wanted of navigator.languages?.length ? navigator.languages : [navigator.language ?? ''])
      for (const language of LANGUAGES)
        if (language.browser?.test(wanted) || language.tag.toLowerCase() === wanted.toLowerCase()) return language;
    return LANGUAGES[0];
  }

  function format(value) {
    if (Array.isArray(value))
      return new Intl.ListFormat(current.tag, { type: 'conjunction' }).format(value.map(String));
    return String(value);
  }

  // The text of a key in the current language (the fallback's if missing).
  function t(key, filled = {}) {
    const template = current?.words[key] ?? LANGUAGES[0]?.words[key] ?? key;
    return template.replace(/\{(\w+)\}/g, (whole, name) => (name in filled ? format(filled[name]) : whole));
  }

  function render(element) {
    const slots = [...element.querySelectorAll(':scope > [data-slot]')];
    if (!slots.length && given.has(element) && given.get(element) !== element.textContent) {
      // Written over by other code since: no longer ours.
      element.removeAttribute('data-i18n');
      return;
    }
    const key = (touch && element.dataset.i18nTouch) || element.dataset.i18n;
    if (!slots.length) {
      element.textContent = t(key, values.get(element));
    } else {
      const filled = { ...values.get(element) };
      for (const slot of slots) filled[slot.dataset.slot] = `\u0000${slot.dataset.slot}\u0000`;
      element.replaceChildren(...t(key, filled).split('\u0000').map((part, i) =>
        (i % 2 ? slots.find((slot) => slot.dataset.slot === part) : part)));
    }
    given.set(element, element.textContent);
  }

  function renderAttributes(element) {
    for (const pair of element.dataset.i18nAttr.split(/\s+/).filter(Boolean)) {
      const [attribute, key] = pair.split(':');
      element.setAttribute(attribute, t(key, values.get(element)));
    }
  }

  function apply() {
    document.documentElement.lang = current.tag;
    // Outer elements first: an element in a slot keeps its own words.
    for (const element of document.querySelectorAll('[data-i18n]')) render(element);
    for (const element of document.querySelectorAll('[data-i18n-attr]')) renderAttributes(element);
    const select = document.getElementById('language');
    if (select) select.value = current.tag;
  }

  // The element's text from now on, in whatever language is chosen.
  function say(element, key, filled = {}) {
    delete element.dataset.i18nTouch;
    element.dataset.i18n = key;
    values.set(element, filled);
    given.delete(element);
    render(element);
  }

  function sayAttribute(element, attribute, key, filled = {}) {
    element.dataset.i18nAttr = `${attribute}:${key}`;
    values.set(element, filled);
    renderAttributes(element);
  }

  function use(tag, { remember = false } = {}) {
    const language = byTag(tag);
    if (!language) return;
    current = language;
    if (remember) {
      try {
        localStorage.setItem(STORED, tag);
      } catch {
        // Kept for this visit only.
      }
    }
    apply();
    for (const listener of listeners) listener(tag);
  }

  // The switch lists every catalogue, each by its own name.
  const select = document.getElementById('language');
  if (select) {
    select.replaceChildren(...LANGUAGES.map(({ tag, name }) => {
      const option = new Option(name, tag);
      option.lang = tag;
      return option;
    }));
    select.addEventListener('change', () => use(select.value, { remember: true }));
  }
  // Another tab's choice is taken here too.
  window.addEventListener('storage', (event) => {
    if (event.key === STORED && byTag(event.newValue)) use(event.newValue);
  });

  current = chosen();
  if (current) apply();

  globalThis.velorinI18n = Object.freeze({
    t, say, sayAttribute, use,
    get language() { return current.tag; },
    languages: LANGUAGES.map(({ tag, name }) => ({ tag, name })),
    onChange(listener) { listeners.push(listener); },
  });
})();
