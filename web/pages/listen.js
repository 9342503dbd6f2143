// The listening queue: once Listen is pressed (the browser wants one
// gesture before it plays sound), each clip kept from then on joins the
// queue and plays in the order the periods started, one at a time. Skip,
// pause and replay leave the queue as it is; a clip that fails to load is
// marked and passed over. What to follow (stations now, more terms later)
// is kept in the page's address as follow=..., so a bookmark restores it.
// The page tells the queue when the journal changed (changed()); the queue
// asks /api/live what was kept since.
'use strict';

const kelvaraListen = (() => {
  const { el, url, getJson, localTime, duration, periodHref } = kelvara;

  const items = [];            // {period, state: waiting|playing|played|failed|skipped}
  const known = new Set();     // ids already queued or passed over
  const log = [];              // what happened, in order: {id, event}
  const playingAt = {};        // id -> when its sound began (ms since the epoch)
  let current = null;          // the item in the player
  let last = null;             // the item played last, for Replay
  let listening = false;
  let paused = false;
  let primed = false;          // the clips kept before Listen are known
  let asking = null, askAgain = false;
  let player = null;

  // follow=<station> repeated in the page's address; none: every station.
  function following() {
    return new URLSearchParams(location.search).getAll('follow').filter((s) => s);
  }
  function setFollowing(names) {
    const q = new URLSearchParams(location.search);
    q.delete('follow');
    for (const n of names) q.append('follow', n);
    const search = q.toString();
    history.replaceState(null, '', location.pathname + (search ? '?' + search : '') + location.hash);
    render();
  }
  function terms() {
    return { station: following() };
  }

  function order(a, b) {
    return a.period.startUtc < b.period.startUtc ? -1 : a.period.startUtc > b.period.startUtc ? 1
      : (a.period.id < b.period.id ? -1 : a.period.id > b.period.id ? 1 : 0);
  }

  // What the journal holds of the last minutes (the view's look-back: a
  // period's row is written when it ends, long after it started): kept
  // clips not met before join the queue; those still being made join once
  // kept. The first answer after Listen only says what is old news.
  async function ask() {
    if (!listening) return;
    if (asking) { askAgain = true; return asking; }
    asking = (async () => {
      do {
        askAgain = false;
        let data;
        try {
          data = await getJson('/api/live', terms());
        } catch (e) { break; }
        const follow = following();
        for (const p of data.periods) {
          if (follow.length && !follow.includes(p.station)) continue;
          if (known.has(p.id) || p.clip === 'recording') continue;
          known.add(p.id);
          if (!primed) continue;
          items.push({ period: p, state: 'waiting' });
        }
        primed = true;
        items.sort(order);
        render();
        next();
      } while (askAgain);
      asking = null;
    })();
    return asking;
  }

  function playing() {
    return current && current.state === 'playing';
  }

  // The first waiting item in start order, when nothing plays.
  function next() {
    if (!listening || paused || playing()) return;
    const item = items.find((i) => i.state === 'waiting');
    if (!item) { current = null; render(); return; }
    play(item);
  }

  function play(item) {
    current = item;
    item.state = 'playing';
    const p = item.period;
    player.src = url('/clip', { id: p.id }) + '#t=' + Math.max(0, (Number(p.clipOffsetMs) - 1000) / 1000);
    log.push({ id: p.id, event: 'start', src: player.src });
    if ('mediaSession' in navigator && typeof MediaMetadata !== 'undefined') {
      navigator.mediaSession.metadata = new MediaMetadata({
        title: p.frequency, artist: p.station, album: 'Kelvara-847 · ' + localTime(p.startUtc),
      });
    }
    const started = player.play();
    if (started && started.catch) started.catch(() => { /* a failed load comes as an error event */ });
    render();
  }

  function ended() {
    if (!current) return;
    log.push({ id: current.period.id, event: 'ended' });
    current.state = 'played';
    last = current;
    current = null;
    next();
    render();
  }

  function failed() {
    if (!current || current.state !== 'playing') return;
    log.push({ id: current.period.id, event: 'failed' });
    current.state = 'failed';
    last = current;
    current = null;
    next();
    render();
  }

  function skip() {
    if (!current) return;
    log.push({ id: current.period.id, event: 'skipped' });
    player.pause();
    current.state = 'skipped';
    last = current;
    current = null;
    paused = false;
    next();
    render();
  }

  function togglePause() {
    if (!listening) return;
    paused = !paused;
    if (paused) {
      if (playing()) player.pause();
    } else if (playing()) {
      player.play().catch(() => {});
    } else {
      next();
    }
    render();
  }

  // The one playing from its start again, or the one played last; what
  // waits stays waiting behind it.
  function replay() {
    const item = playing() ? current : last;
    if (!item) return;
    if (current && current !== item) current.state = 'waiting';
    log.push({ id: item.period.id, event: 'replay' });
    paused = false;
    play(item);
  }

  function start() {
    if (listening) return;
    listening = true;
    paused = false;
    player.muted = false;
    // The gesture is spent on the element, so later clips may play.
    const unlocked = player.play();
    if (unlocked && unlocked.catch) unlocked.catch(() => {});
    ask();
    render();
  }

  function stop() {
    listening = false;
    player.pause();
    if (current) { current.state = 'waiting'; current = null; }
    render();
  }

  function label(item) {
    const p = item.period;
    const marks = { played: '✓', failed: '✗ failed', skipped: '↷ skipped', playing: '▶', waiting: '' };
    return el('li', { class: 'q-' + item.state, 'data-id': p.id },
      el('a', { href: periodHref(p), text: p.frequency }), ' ',
      el('span', { class: 'q-station', text: p.station }), ' ',
      el('span', { class: 'q-when', text: localTime(p.startUtc) + ' · ' + duration(p.durationMs) }), ' ',
      marks[item.state] ? el('span', { class: 'q-mark', text: marks[item.state] }) : null);
  }

  function stationChoice(names) {
    const follow = following();
    const box = document.getElementById('follow');
    if (!box) return;
    const all = el('label', {}, el('input', {
      type: 'checkbox', checked: !follow.length, onchange: (e) => { if (e.target.checked) setFollowing([]); },
    }), ' all');
    box.replaceChildren(el('span', { class: 'q-title', text: 'Follow:' }), all, ...names.map((n) => el('label', {},
      el('input', {
        type: 'checkbox', checked: follow.includes(n), 'data-station': n,
        onchange: (e) => {
          const now = new Set(following());
          if (e.target.checked) now.add(n); else now.delete(n);
          setFollowing([...now]);
        },
      }), ' ' + n)));
  }

  function render() {
    const box = document.getElementById('queue');
    if (!box) return;
    document.getElementById('listen').textContent = listening ? 'Stop listening' : 'Listen';
    document.getElementById('listen').setAttribute('aria-pressed', listening ? 'true' : 'false');
    document.getElementById('q-pause').textContent = paused ? 'Resume' : 'Pause';
    for (const id of ['q-pause', 'q-skip', 'q-replay']) document.getElementById(id).disabled = !listening;
    const shown = items.slice(-30);
    document.getElementById('q-list').replaceChildren(...shown.map(label));
    const waiting = items.filter((i) => i.state === 'waiting').length;
    document.getElementById('q-status').textContent = !listening ? 'Press Listen to hear each new clip as it is kept.'
      : (playing() ? 'Playing ' + current.period.frequency + ' (' + current.period.station + ')' : (paused ? 'Paused' : 'Waiting for the next clip'))
        + (waiting ? ' · ' + waiting + ' waiting' : '');
    document.body.dataset.listening = listening ? '1' : '0';
  }

  function setup() {
    const box = document.getElementById('queue');
    if (!box) return;
    player = document.getElementById('q-player');
    player.addEventListener('ended', ended);
    player.addEventListener('error', failed);
    player.addEventListener('playing', () => {
      if (current && !(current.period.id in playingAt)) playingAt[current.period.id] = Date.now();
    });
    document.getElementById('listen').addEventListener('click', () => (listening ? stop() : start()));
    document.getElementById('q-pause').addEventListener('click', togglePause);
    document.getElementById('q-skip').addEventListener('click', skip);
    document.getElementById('q-replay').addEventListener('click', replay);
    if ('mediaSession' in navigator) {
      const handlers = {
        play: () => { if (paused) togglePause(); }, pause: () => { if (!paused) togglePause(); },
        nexttrack: skip, previoustrack: replay,
      };
      for (const [action, handler] of Object.entries(handlers)) {
        try { navigator.mediaSession.setActionHandler(action, handler); } catch (e) { /* not offered here */ }
      }
    }
    render();
  }

  // A period found elsewhere (search, a period's page) put in the queue.
  function add(period) {
    if (items.some((i) => i.period.id === period.id && i.state === 'waiting')) return;
    known.add(period.id);
    items.push({ period, state: 'waiting' });
    items.sort(order);
    if (!listening) { listening = true; ask(); }
    next();
    render();
  }

  document.addEventListener('DOMContentLoaded', setup);
  return {
    changed: () => ask(), stationChoice, add, log, items, playingAt,
    get listening() { return listening; }, get paused() { return paused; },
  };
})();
