// Shared by every page: the token carried from the page's address to each
// request, JSON fetched with the journal's absence shown and retried, and
// elements built from text only (never parsed as HTML).
'use strict';

const kelvara = (() => {
  const token = new URLSearchParams(location.search).get('token');

  // An address of this view with the token, when the page had one.
  function url(path, params) {
    const u = new URL(path, location.origin);
    for (const [k, v] of Object.entries(params || {})) {
      if (v !== undefined && v !== null && v !== '') u.searchParams.set(k, v);
    }
    if (token) u.searchParams.set('token', token);
    return u.pathname + u.search;
  }

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'class') node.className = v;
      else if (k === 'text') node.textContent = v;
      else if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
      else if (k.startsWith('data-')) node.setAttribute(k, String(v));
      else node[k] = v;
    }
    for (const child of children) {
      if (child === undefined || child === null || child === false) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  function showAway(text) {
    const away = document.getElementById('away');
    if (!away) return;
    if (text) {
      away.textContent = text + ' Trying again…';
      away.hidden = false;
      document.body.dataset.away = '1';
    } else {
      away.hidden = true;
      delete document.body.dataset.away;
    }
  }

  function showError(text) {
    const box = document.getElementById('error');
    if (!box) return;
    box.textContent = text || '';
    box.hidden = !text;
  }

  // Resolves with the JSON; a journal away (503) is shown and asked again
  // every 3 s until it answers; a refusal (400) is shown and rejects.
  async function getJson(path, params) {
    for (;;) {
      let response;
      try {
        response = await fetch(url(path, params), { cache: 'no-store' });
      } catch (e) {
        showAway('kelvara-web cannot be reached.');
        await new Promise((r) => setTimeout(r, 3000));
        continue;
      }
      if (response.status === 503) {
        showAway((await response.text()).trim() + '.');
        await new Promise((r) => setTimeout(r, 3000));
        continue;
      }
      showAway(null);
      if (!response.ok) {
        const text = (await response.text()).trim();
        showError(text);
        throw new Error(text);
      }
      showError(null);
      return response.json();
    }
  }

  // The navigation keeps the token.
  function linkNav() {
    for (const a of document.querySelectorAll('a[data-nav]')) {
      a.href = url(a.getAttribute('href'));
      if (a.getAttribute('href').startsWith(location.pathname) && location.pathname !== '/') a.classList.add('here');
    }
  }

  // A player for a period's clip, from a second before its opening.
  function clipPlayer(period) {
    const playable = period.clip === 'kept' || period.clip === 'cut short';
    if (!playable) return period.clip ? el('span', { class: 'clipstate', text: period.clip }) : '';
    const audio = el('audio', { controls: true, preload: 'none', class: 'clip' });
    audio.src = url('/clip', { id: period.id }) + '#t=' + Math.max(0, (period.clipOffsetMs - 1000) / 1000);
    // Kept as far as it was heard: say so beside it.
    if (period.clip === 'cut short') return el('span', {}, audio, el('span', { class: 'clipstate', text: 'cut short' }));
    return audio;
  }

  // A header starting with '#' is a number's, set to the right.
  function table(headers, rows) {
    return el('table', {},
      el('thead', {}, el('tr', {}, ...headers.map((h) => h.startsWith('#')
        ? el('th', { class: 'num', text: h.slice(1) }) : el('th', { text: h })))),
      el('tbody', {}, ...rows));
  }

  // The journal's UTC instant as this browser's local "2026-12-17 03:12:05".
  function localTime(iso) {
    const d = new Date(iso);
    if (isNaN(d)) return iso || '';
    const two = (n) => String(n).padStart(2, '0');
    return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' '
      + two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
  }

  document.addEventListener('DOMContentLoaded', linkNav);
  return { url, el, getJson, showAway, showError, clipPlayer, table, localTime, token };
})();
