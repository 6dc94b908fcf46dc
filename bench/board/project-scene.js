// A generated board as project data, the same for a given seed: notes in a grid (60 % sticky
// notes 200×200 with short text, 20 % text notes 200×120, 20 % plain notes), one per 250 px
// cell around the board's centre, and freehand strokes of `points` points wandering near them.
'use strict';

// Small fast seeded generator (mulberry32).
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function generateProject({ notes = 10000, strokes = 5000, points = 50, seed = 7, centre = 500000 } = {}) {
  const rand = rng(seed);
  const cols = Math.max(1, Math.ceil(Math.sqrt(notes + strokes)));
  const origin = centre - (cols * 250) / 2;
  const cell = (i) => ({ x: origin + (i % cols) * 250, y: origin + Math.floor(i / cols) * 250 });
  const out = { projectSettings: { viewX: 0, viewY: 0, scale: 1 }, notes: [], paths: [] };
  for (let i = 0; i < notes; i++) {
    const { x, y } = cell(i);
    const r = rand();
    const sticky = r < 0.6;
    const text = r < 0.8 && !sticky;
    out.notes.push({
      id: 'gen-note-' + i, x, y,
      w: '200px', h: sticky ? '200px' : text ? '120px' : 'auto',
      type: sticky ? 'sticky' : text ? 'regular' : 'plaintext',
      title: 'Note ' + i,
      content: sticky ? 'Idea ' + i : 'Some text for note ' + i,
    });
  }
  for (let n = 0; n < strokes; n++) {
    const start = cell(notes + n);
    let x = start.x + rand() * 200;
    let y = start.y + rand() * 200;
    let dir = rand() * Math.PI * 2;
    let d = 'M ' + x.toFixed(1) + ' ' + y.toFixed(1);
    for (let i = 1; i < points; i++) {
      dir += (rand() - 0.5) * 0.6;
      x += Math.cos(dir) * 4;
      y += Math.sin(dir) * 4;
      d += ' L ' + x.toFixed(1) + ' ' + y.toFixed(1);
    }
    out.paths.push({ id: 'gen-path-' + n, d, stroke: '#333333', fill: 'none', width: '3' });
  }
  return out;
}

module.exports = { generateProject, rng };
