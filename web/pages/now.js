// Now: a card per station, kept current through the live socket: each
// change the journal tells of, the station's card is asked again.
'use strict';

(() => {
  const { el, getJson, url, clipPlayer, table, localTime, duration, sCell, periodLink } = kelvara;
  const kStaleMs = 90000; // a station that sent nothing for this long has stopped

  function portText(card) {
    if (card.live) {
      const p = card.live.port;
      return 'port ' + p + (card.live.device ? ' (' + card.live.device + ')' : '') + (card.live.catOn ? '' : ', CAT off');
    }
    if (card.lastPortEvent) return 'port ' + card.lastPortEvent.kind + ' at ' + localTime(card.lastPortEvent.atUtc);
    return 'port: no live state kept';
  }

  // What the station is doing, a bad state standing out: the port lost,
  // the radio silent, the station stopped or no longer heard from.
  function squelch(card, atUtc) {
    const live = card.live;
    if (!live) return el('p', { class: 'squelch unknown', text: 'squelch: not known here' });
    const stale = Date.parse(atUtc) - Date.parse(live.seenUtc) > kStaleMs;
    if (stale) return el('p', { class: 'squelch bad stale', text: 'STOPPED? not heard from since ' + localTime(live.seenUtc) });
    if (live.port === 'lost') {
      return el('p', { class: 'squelch bad lost' }, el('strong', { text: 'PORT LOST' }),
        live.device ? ' ' + live.device : '', live.changedUtc ? ' since ' + localTime(live.changedUtc) : '');
    }
    if (live.port !== 'open') {
      return el('p', { class: 'squelch bad stopped' }, el('strong', { text: 'STOPPED' }),
        live.changedUtc ? ' since ' + localTime(live.changedUtc) : '');
    }
    if (card.silentSinceUtc) {
      return el('p', { class: 'squelch bad silent' }, el('strong', { text: 'RADIO SILENT' }),
        ' (no answer to the polls) since ' + localTime(card.silentSinceUtc));
    }
    if (live.squelchOpen) {
      return el('p', { class: 'squelch open' }, el('strong', { text: 'OPEN' }), ' ',
        el('span', { class: 'freq', text: live.frequency || 'frequency not read yet' }),
        live.openSinceUtc ? ' since ' + localTime(live.openSinceUtc) : '');
    }
    return el('p', { class: 'squelch closed' }, 'closed',
      live.frequency ? el('span', { class: 'last' }, ' · last heard ', el('span', { class: 'freq', text: live.frequency })) : '');
  }

  function cardOf(card, atUtc) {
    // The clip column only where the station records.
    const clips = card.periods.some((p) => p.clip);
    const rows = card.periods.map((p) => el('tr', { 'data-id': p.id },
      el('td', { class: 'when' }, periodLink(p, localTime(p.startUtc))), el('td', { class: 'freq', text: p.frequency }),
      el('td', { class: 'num', text: duration(p.durationMs) }), sCell(p.level),
      clips ? el('td', {}, clipPlayer(p)) : null));
    const live = card.live;
    const bad = live && (live.port !== 'open' || card.silentSinceUtc
      || Date.parse(atUtc) - Date.parse(live.seenUtc) > kStaleMs);
    return el('section', { class: 'card' + (bad ? ' card-bad' : ''), 'data-station': card.name },
      el('h2', { text: card.name }),
      el('p', { class: 'port port-' + (live ? live.port.replace(' ', '-') : 'unknown'), text: portText(card) }),
      squelch(card, atUtc),
      rows.length ? el('div', { class: 'scroll' }, table(['Start', 'Frequency', '#Length', '#S', ...(clips ? ['Clip'] : [])], rows))
        : el('p', { class: 'empty', text: 'No periods yet.' }));
  }

  async function load(station) {
    const data = await getJson('/api/now', { station });
    const cards = document.getElementById('cards');
    if (!station) {
      cards.replaceChildren(...data.stations.map((c) => cardOf(c, data.atUtc)));
      if (!data.stations.length) cards.append(el('p', { class: 'empty', text: 'No station has written to this journal yet.' }));
    } else {
      for (const c of data.stations) {
        const fresh = cardOf(c, data.atUtc);
        const old = [...cards.querySelectorAll('section.card')].find((s) => s.dataset.station === c.name);
        if (old) old.replaceWith(fresh);
        else load(); // a new station: the whole list, in order
      }
    }
    document.getElementById('status').textContent = 'as of ' + localTime(data.atUtc);
    if (typeof kelvaraListen !== 'undefined') {
      kelvaraListen.stationChoice([...cards.querySelectorAll('section.card')].map((s) => s.dataset.station));
    }
    document.body.dataset.loaded = '1';
  }

  // Changes told while a load runs are gathered and asked once after it.
  let running = null;
  const waiting = new Set();
  function refresh(station) {
    waiting.add(station || '');
    if (running) return;
    running = (async () => {
      while (waiting.size) {
        const all = waiting.has('');
        const names = all ? [''] : [...waiting];
        waiting.clear();
        for (const n of names) {
          try { await load(n); } catch (e) { /* shown by getJson */ }
        }
      }
      running = null;
    })();
  }

  function listen() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = new WebSocket(scheme + '//' + location.host + url('/live'));
    socket.onopen = () => { document.body.dataset.live = 'open'; refresh(''); };
    socket.onmessage = (event) => {
      try { refresh(JSON.parse(event.data).station); } catch (e) { refresh(''); }
      if (typeof kelvaraListen !== 'undefined') kelvaraListen.changed();
    };
    socket.onclose = () => {
      document.body.dataset.live = 'closed';
      setTimeout(listen, 2000);
    };
  }

  document.addEventListener('DOMContentLoaded', () => {
    refresh('');
    listen();
    // The staleness of a quiet station shows without any change told.
    setInterval(() => refresh(''), 30000);
  });
})();
