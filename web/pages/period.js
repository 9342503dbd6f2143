// One period on its own page, to open from a list and to share: its
// station, frequency, times, length and level, its clip from a second
// before the opening with the opening marked, and the same transmission
// as other stations heard it. The link copied carries no token.
'use strict';

(() => {
  const { el, getJson, clipPlayer, localTime, duration, sUnits, periodLink } = kelvara;

  // Where the opening lies in the clip, as a bar under the player.
  function openingMark(p) {
    if (!(p.clipLengthMs > 0)) return null;
    const share = Math.min(100, Math.max(0, 100 * p.clipOffsetMs / p.clipLengthMs));
    const end = Math.min(100, Math.max(share, 100 * (p.clipOffsetMs + p.durationMs) / p.clipLengthMs));
    const bar = el('div', { class: 'clipbar', title: 'the period within its clip' },
      el('span', { class: 'clipbar-period' }));
    bar.firstChild.style.left = share + '%';
    bar.firstChild.style.width = Math.max(0.5, end - share) + '%';
    return el('div', { class: 'opening' }, bar,
      el('p', { class: 'intro', text: 'The opening is at ' + duration(p.clipOffsetMs) + ' of ' + duration(p.clipLengthMs)
        + '; the player starts a second before it.' }));
  }

  function facts(p) {
    const rows = [
      ['Station', p.station], ['Frequency', p.frequency], ['Start', localTime(p.startUtc)], ['End', localTime(p.endUtc)],
      ['Length', duration(p.durationMs)], ['Level', sUnits(p.level) + ' (meter ' + p.level + ' of 31)'],
      ['Clip', p.clip || 'none recorded'],
    ];
    return el('dl', { class: 'facts' }, ...rows.flatMap(([k, v]) => [el('dt', { text: k }), el('dd', { text: v })]));
  }

  async function load() {
    const id = decodeURIComponent(location.pathname.slice('/period/'.length));
    let data;
    try { data = await getJson('/api/period', { id }); } catch (e) { return; }
    const p = data.period;
    document.title = 'Kelvara-847 · ' + p.frequency + ' · ' + p.station;
    document.getElementById('period').replaceChildren(
      el('h2', { class: 'freq', text: p.frequency + ' at ' + p.station }), facts(p),
      el('div', { class: 'player' }, clipPlayer(p)), openingMark(p));
    const others = data.elsewhere;
    document.getElementById('elsewhere').replaceChildren(...(others.length ? [
      el('h2', { text: 'Heard at other stations too' }),
      ...others.map((o) => el('div', { class: 'other', 'data-station': o.station },
        el('h3', {}, periodLink(o, o.station + ' · ' + localTime(o.startUtc))),
        el('p', { text: duration(o.durationMs) + ' · ' + sUnits(o.level) }), clipPlayer(o))),
    ] : []));
    // Shared without the token: the one who opens it must have their own.
    const share = location.origin + '/period/' + encodeURIComponent(p.id);
    const field = document.getElementById('share');
    field.value = share;
    document.getElementById('copy').addEventListener('click', async () => {
      field.select();
      try {
        await navigator.clipboard.writeText(share);
        document.getElementById('copy').textContent = 'Copied';
      } catch (e) {
        document.getElementById('copy').textContent = 'Selected: copy it';
      }
    });
    document.body.dataset.loaded = '1';
  }

  document.addEventListener('DOMContentLoaded', load);
})();
