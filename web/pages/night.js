// Last night: what the stations heard between two times of day, against
// what they usually hear then.
'use strict';

(() => {
  const { el, getJson, table, localTime, duration } = kelvara;

  function section(id, title, intro, body) {
    return el('section', { class: 'panel', id },
      el('h2', { text: title }), intro ? el('p', { class: 'intro', text: intro }) : null, body);
  }

  function stations(list) { return (list || []).join(', '); }

  function render(r) {
    const out = [];
    out.push(el('p', { class: 'summary', id: 'summary',
      text: r.from + ' to ' + r.to + ': ' + r.transmissions + ' transmissions (' + r.periods + ' periods) at '
        + (r.stations.length ? r.stations.join(', ') : 'no station') + '.' }));

    out.push(section('first-heard', 'Heard for the first time', 'Frequencies no station had logged before this night.',
      r.firstHeard.length
        ? table(['Frequency', 'First at', '#Transmissions', 'Stations'], r.firstHeard.map((f) => el('tr', { 'data-hz': f.hz },
          el('td', { class: 'freq', text: f.frequency }), el('td', { text: localTime(f.firstUtc) }),
          el('td', { class: 'num', text: f.transmissions }), el('td', { text: stations(f.stations) }))))
        : el('p', { class: 'empty', text: 'None.' })));

    out.push(section('busiest', 'Busiest', 'One transmission heard at several stations counts once.',
      r.busiest.length
        ? table(['Frequency', '#Transmissions', '#Airtime', '#Longest', 'Stations'], r.busiest.map((f) => el('tr', { 'data-hz': f.hz },
          el('td', { class: 'freq', text: f.frequency }), el('td', { class: 'num', text: f.transmissions }),
          el('td', { class: 'num', text: duration(f.airtimeMs) }), el('td', { class: 'num', text: duration(f.longestMs) }),
          el('td', { text: stations(f.stations) }))))
        : el('p', { class: 'empty', text: 'Nothing was heard.' })));

    out.push(section('above-usual', 'Well above usual',
      r.usualNights >= 7
        ? 'Against the mean of the same hours on the ' + r.usualNights + ' nights before.'
        : 'Usual needs 7 nights of history before this one; the journal has ' + r.usualNights + ', so ' + (7 - r.usualNights) + ' more.',
      r.aboveUsual.length
        ? table(['Frequency', '#Transmissions', '#Usual (mean a night)'], r.aboveUsual.map((f) => el('tr', { 'data-hz': f.hz },
          el('td', { class: 'freq', text: f.frequency }), el('td', { class: 'num', text: f.transmissions }),
          el('td', { class: 'num', text: Number(f.usual).toFixed(1) }))))
        : el('p', { class: 'empty', text: 'None.' })));

    // With one station the two-station sections have nothing to say.
    const several = r.stations.length >= 2;
    if (several) out.push(section('pairs', 'One station heard, the other did not', null,
      r.pairs.length
        ? el('div', {}, ...r.pairs.map((p) => el('div', { class: 'pair' },
          el('h3', { text: p.heardBy + ' heard, ' + p.notBy + ' did not: ' + p.transmissions }),
          p.frequencies.length
            ? el('ul', {}, ...p.frequencies.slice(0, 20).map((f) => el('li', {}, el('span', { class: 'freq', text: f.frequency }), ' × ' + f.transmissions)))
            : null)))
        : el('p', { class: 'empty', text: 'Fewer than two stations heard anything.' })));

    if (several) out.push(section('shared', 'Heard at several stations', 'Each counted once above.',
      r.shared.length
        ? table(['Frequency', 'Start', 'End', 'Stations'], r.shared.map((s) => el('tr', { 'data-hz': s.hz },
          el('td', { class: 'freq', text: s.frequency }), el('td', { text: localTime(s.startUtc) }), el('td', { text: localTime(s.endUtc) }),
          el('td', { text: stations(s.stations) }))))
        : el('p', { class: 'empty', text: 'None.' })));
    document.getElementById('report').replaceChildren(...out);
  }


  async function load() {
    const form = document.getElementById('window');
    const params = {};
    for (const name of ['morning', 'from', 'to']) {
      const value = new URLSearchParams(location.search).get(name);
      if (value) { params[name] = value; form.elements[name].value = value; }
    }
    try {
      const report = await getJson('/api/night', params);
      // The form shows the night shown: "2026-12-16 18:00" to "2026-12-17 08:00".
      if (!form.elements.morning.value) form.elements.morning.value = String(report.to).slice(0, 10);
      if (!form.elements.from.value) form.elements.from.value = String(report.from).slice(11, 16);
      if (!form.elements.to.value) form.elements.to.value = String(report.to).slice(11, 16);
      render(report);
      document.body.dataset.loaded = '1';
    } catch (e) { /* shown by getJson */ }
  }

  document.addEventListener('DOMContentLoaded', () => {
    const form = document.getElementById('window');
    if (kelvara.token) form.append(kelvara.el('input', { type: 'hidden', name: 'token', value: kelvara.token }));
    load();
  });
})();
