// Frequencies: History's table over a range, sortable, with one frequency's
// heat map and periods (and their clips) below it.
'use strict';

(() => {
  const { el, getJson, url, clipPlayer, table, localTime, duration, sCell, periodLink } = kelvara;
  const columns = [
    ['frequency', 'Frequency'], ['hits', 'Hits'], ['airtime', 'Airtime'], ['longest', 'Longest'],
    ['first', 'First heard'], ['last', 'Last heard'], ['strongest', 'Strongest'],
  ];

  function asked() {
    const q = new URLSearchParams(location.search);
    const params = {};
    for (const name of ['from', 'to', 'station', 'short', 'skip', 'lost', 'cut', 'sort', 'order']) {
      if (q.get(name)) params[name] = q.get(name);
    }
    return params;
  }

  function go(params) {
    location.search = new URLSearchParams({ ...params, ...(kelvara.token ? { token: kelvara.token } : {}) }).toString();
  }

  async function detail(row, params) {
    const box = document.getElementById('detail');
    const hz = row.hz === null ? 'none' : String(row.hz);
    const ask = { hz, from: params.from, to: params.to, station: params.station };
    // The map is put in the page itself (not as a picture), so that each
    // cell's title shows as its tooltip.
    const heat = el('div', { class: 'heatmap-box' });
    box.replaceChildren(el('h2', { text: row.frequency }), heat, el('p', { text: 'Loading periods…' }));
    heatmapInto(heat, url('/api/heatmap.svg', ask), row.frequency);
    const data = await getJson('/api/frequency', ask);
    const rows = data.periods.map((p) => el('tr', { 'data-id': p.id },
      el('td', {}, periodLink(p, localTime(p.startUtc))), el('td', { text: p.station }),
      el('td', { class: 'num', text: duration(p.durationMs) }), sCell(p.level), el('td', {}, clipPlayer(p))));
    const cut = data.heatmap && data.heatmap.cut ? [el('p', { class: 'cut', text: 'Heat map: ' + data.heatmap.note + '.' })] : [];
    box.replaceChildren(el('h2', { text: row.frequency }), heat, ...cut,
      el('p', { text: data.total + ' periods' + (data.total > data.periods.length ? ', the last ' + data.periods.length + ' shown' : '') + '.' }),
      el('div', { class: 'scroll' }, table(['Start', 'Station', '#Length', '#S', 'Clip'], rows)));
    box.scrollIntoView({ block: 'nearest' });
  }

  // The SVG read as a document of its own and adopted: markup from the
  // view, never parsed as HTML, and no script in it runs.
  async function heatmapInto(box, address, frequency) {
    try {
      const response = await fetch(address, { cache: 'no-store' });
      if (!response.ok) throw new Error(String(response.status));
      const doc = new DOMParser().parseFromString(await response.text(), 'image/svg+xml');
      const svg = doc.documentElement;
      if (svg.nodeName !== 'svg') throw new Error('not a picture');
      svg.classList.add('heatmap');
      box.replaceChildren(document.importNode(svg, true));
    } catch (e) {
      box.replaceChildren(el('p', { class: 'empty', text: 'The heat map of ' + frequency + ' could not be read.' }));
    }
  }

  function render(data, params) {
    const form = document.getElementById('filter');
    const select = form.elements.station;
    select.replaceChildren(el('option', { value: '', text: 'every station' }),
      ...data.stations.map((s) => el('option', { value: s, text: s, selected: s === params.station })));
    const sort = params.sort || 'hits';
    const head = el('tr', {}, ...columns.map(([key, title]) => {
      const descending = params.order ? params.order === 'desc' : key !== 'frequency';
      const next = key === sort ? (descending ? 'asc' : 'desc') : (key === 'frequency' ? 'asc' : 'desc');
      const a = el('a', { href: '#', text: title + (key === sort ? (descending ? ' ▼' : ' ▲') : '') });
      a.addEventListener('click', (e) => { e.preventDefault(); go({ ...params, sort: key, order: next }); });
      return el('th', { 'data-key': key, class: ['hits', 'airtime', 'longest', 'strongest'].includes(key) ? 'num' : null }, a);
    }));
    const rows = data.rows.map((r) => {
      const tr = el('tr', { 'data-hz': r.hz === null ? 'none' : r.hz, class: 'pick' },
        el('td', { class: 'freq', text: r.frequency }), el('td', { class: 'num', text: r.hits }),
        el('td', { class: 'num', text: duration(r.airtimeMs) }), el('td', { class: 'num', text: duration(r.longestMs) }),
        el('td', { text: r.first }), el('td', { text: r.last }), sCell(r.strongest));
      tr.addEventListener('click', () => detail(r, params).catch(() => {}));
      return tr;
    });
    rows.forEach((tr) => [...tr.children].forEach((cell, i) => { cell.dataset.label = columns[i][1]; }));
    document.getElementById('table').replaceChildren(
      el('p', { class: 'summary', text: data.total + ' frequencies' + (data.total > data.rows.length ? ', the first ' + data.rows.length + ' shown' : '') + '.' }),
      el('div', { class: 'scroll' }, el('table', {}, el('thead', {}, head), el('tbody', {}, ...rows))));
    document.getElementById('csv').href = url('/api/frequencies.csv', params);
  }

  document.addEventListener('DOMContentLoaded', async () => {
    const params = asked();
    const form = document.getElementById('filter');
    for (const name of ['from', 'to']) if (params[name]) form.elements[name].value = params[name];
    for (const name of ['short', 'skip', 'lost', 'cut']) form.elements[name].checked = params[name] === '1';
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const next = { sort: params.sort, order: params.order };
      for (const name of ['from', 'to', 'station']) if (form.elements[name].value) next[name] = form.elements[name].value;
      for (const name of ['short', 'skip', 'lost', 'cut']) if (form.elements[name].checked) next[name] = '1';
      go(Object.fromEntries(Object.entries(next).filter(([, v]) => v)));
    });
    try {
      render(await getJson('/api/frequencies', params), params);
      document.body.dataset.loaded = '1';
    } catch (e) { /* shown by getJson */ }
  });
})();
