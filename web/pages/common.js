// Shared by every page: the token carried from the page's address to each
// request, JSON fetched with the journal's absence shown and retried, and
// elements built from text only (never parsed as HTML).
'use strict';

const kelvara = (() => {
  const token = new URLSearchParams(location.search).get('token');
  // Every page shows the browser's clock: the view is asked in its zone.
  const zone = (Intl.DateTimeFormat().resolvedOptions().timeZone) || '';

  // An address of this view with the token, when the page had one; a list
  // value is repeated (station=a&station=b). The questions carry the zone.
  function url(path, params) {
    const u = new URL(path, location.origin);
    for (const [k, v] of Object.entries(params || {})) {
      if (Array.isArray(v)) {
        for (const one of v) if (one !== undefined && one !== null && one !== '') u.searchParams.append(k, one);
      } else if (v !== undefined && v !== null && v !== '') u.searchParams.set(k, v);
    }
    if (zone && (u.pathname.startsWith('/api/')) && !u.searchParams.has('tz')) u.searchParams.set('tz', zone);
    if (token) u.searchParams.set('token', token);
    return u.pathname + u.search;
  }

  // One form of a length on every page: m:ss under an hour, h:mm:ss from
  // an hour on, rounded to the nearest second.
  function duration(ms) {
    const s = Math.round(Number(ms) / 1000);
    const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
    return (h ? h + ':' + String(m).padStart(2, '0') : String(m)) + ':' + String(r).padStart(2, '0');
  }

  // The FT-847's meter, 0 to 31, as a listener reads it: S9 at 19, one
  // S-unit a 19/9 of the scale below it, 5 dB a step above it (31 is S9+60).
  function sUnits(raw) {
    const n = Math.max(0, Math.min(31, Math.round(Number(raw))));
    if (isNaN(n)) return '';
    return n <= 19 ? 'S' + Math.floor(n * 9 / 19) : 'S9+' + (n - 19) * 5;
  }
  function sCell(raw, attrs) {
    return el('td', { class: 'num', title: 'meter ' + raw + ' of 31', text: sUnits(raw), ...(attrs || {}) });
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

  // The navigation keeps the token; the page names the clock it shows.
  function linkNav() {
    for (const a of document.querySelectorAll('a[data-nav]')) {
      a.href = url(a.getAttribute('href'));
      if (a.getAttribute('href').startsWith(location.pathname) && location.pathname !== '/') a.classList.add('here');
    }
    const manifest = document.querySelector('link[rel=manifest]');
    if (manifest) manifest.href = url('/manifest.webmanifest');
    const header = document.querySelector('header');
    if (header && !document.getElementById('zone')) {
      header.append(el('span', { id: 'zone', class: 'zone', text: 'times: ' + (zone || 'this browser\'s') }));
    }
  }

  // The address of one period's own page, to open and to share.
  function periodHref(period) {
    return url('/period/' + encodeURIComponent(period.id));
  }
  function periodLink(period, text) {
    return el('a', { href: periodHref(period), class: 'period-link', text: text });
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
    // Each cell names its column, for a phone where the rows stand as blocks.
    const names = headers.map((h) => (h.startsWith('#') ? h.slice(1) : h));
    for (const row of rows) {
      [...row.children].forEach((cell, i) => { if (names[i]) cell.dataset.label = names[i]; });
    }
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
  return { url, el, getJson, showAway, showError, clipPlayer, table, localTime, token, zone, duration, sUnits, sCell,
    periodHref, periodLink };
})();
