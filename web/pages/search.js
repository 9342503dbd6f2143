// Search: periods by frequency or range, station, time range, shortest
// length and recorded only, newest first, a page at a time along a cursor
// (More asks for the rows after the last one shown). Each result opens its
// own page, plays in place, and can be put in the queue.
'use strict';

(() => {
  const { el, getJson, url, clipPlayer, table, localTime, duration, sCell, periodLink } = kelvara;
  const kTerms = ['hz', 'from_hz', 'to_hz', 'station', 'from', 'to', 'min_s', 'recorded'];

  function asked() {
    const q = new URLSearchParams(location.search);
    const params = {};
    for (const name of kTerms) if (q.get(name)) params[name] = q.get(name);
    if (q.get('rows')) params.rows = q.get('rows'); // a page's length, from the address only
    return params;
  }

  function row(p) {
    const playable = p.clip === 'kept' || p.clip === 'cut short';
    return el('tr', { 'data-id': p.id },
      el('td', { class: 'when' }, periodLink(p, localTime(p.startUtc))), el('td', { class: 'freq', text: p.frequency }),
      el('td', { text: p.station }), el('td', { class: 'num', text: duration(p.durationMs) }), sCell(p.level),
      el('td', {}, clipPlayer(p)),
      el('td', {}, playable ? el('button', { type: 'button', class: 'enqueue', text: '+ queue',
        onclick: () => kelvaraListen.add(p) }) : null));
  }

  let next = null;
  async function page(params, after) {
    const data = await getJson('/api/search', { ...params, after });
    const box = document.getElementById('results');
    let body = box.querySelector('tbody');
    if (!after || !body) {
      box.replaceChildren(data.periods.length
        ? el('div', { class: 'scroll' }, table(['Start', 'Frequency', 'Station', '#Length', '#S', 'Clip', ''], []))
        : el('p', { class: 'empty', text: 'Nothing found.' }));
      body = box.querySelector('tbody');
    }
    if (body) body.append(...data.periods.map(row));
    next = data.next;
    document.getElementById('more').hidden = !next;
    document.body.dataset.loaded = '1';
    document.body.dataset.rows = String(box.querySelectorAll('tbody tr').length);
  }

  document.addEventListener('DOMContentLoaded', () => {
    const params = asked();
    const form = document.getElementById('search');
    for (const name of kTerms) {
      if (!params[name]) continue;
      if (form.elements[name].type === 'checkbox') form.elements[name].checked = true;
      else form.elements[name].value = params[name];
    }
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const q = new URLSearchParams();
      for (const name of kTerms) {
        const f = form.elements[name];
        const v = f.type === 'checkbox' ? (f.checked ? '1' : '') : f.value.trim();
        if (v) q.set(name, v);
      }
      if (kelvara.token) q.set('token', kelvara.token);
      location.search = q.toString();
    });
    document.getElementById('more').addEventListener('click', () => page(params, next).catch(() => {}));
    page(params).catch(() => {});
  });
})();
