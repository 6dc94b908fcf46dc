// Files dropped onto the board: each kind becomes its note at the drop point, several files fan
// out 30 board pixels apart with one history step each, unsupported files are named in a
// notice, and PDFs become a picture of their first page or, with the PDF editor present and
// "Editable PDF" chosen, an editable PDF note backed by a "pdf" resource.
'use strict';
const { describe, test, before } = require('node:test');
const assert = require('node:assert/strict');
const { PDFDocument, rgb } = require('pdf-lib');
const { useBoard } = require('./harness');

const PNG_1PX = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const GIF_1PX = 'R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==';

let pdfBase64 = '';
before(async () => {
  // Two pages, 200 × 100 points; the first has a red box in its top-left corner and no
  // background of its own (transparent), so the rendered picture shows the white fill.
  const doc = await PDFDocument.create();
  const first = doc.addPage([200, 100]);
  first.drawRectangle({ x: 0, y: 50, width: 50, height: 50, color: rgb(1, 0, 0) });
  doc.addPage([200, 100]);
  pdfBase64 = Buffer.from(await doc.save()).toString('base64');
});

// Drops files (name, type, base64 bytes or text) at a client point through the board's own
// drop listener, as the browser delivers a drop from the desktop.
async function drop(page, files, at = [600, 400]) {
  await page.evaluate(({ files: list, at: [x, y] }) => {
    const dt = new DataTransfer();
    for (const f of list) {
      const body = f.text !== undefined ? [f.text] : [Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0))];
      dt.items.add(new File(body, f.name, { type: f.type }));
    }
    const target = document.elementFromPoint(x, y);
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, dataTransfer: dt }));
    }
  }, { files, at });
}

const notes = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#canvas-content .note')).map((el) => {
  const snap = captureNoteData(el);
  return { type: el.dataset.type, title: snap.title, x: parseFloat(el.style.left), y: parseFloat(el.style.top), content: snap.content };
}));

const dropPoint = (page, [x, y]) => page.evaluate(([cx, cy]) => clientToCanvas(cx, cy), [x, y]);

async function ready(page) {
  await page.waitForFunction(() => !document.body.classList.contains('boot-loading-active'));
}

describe('dropping files', () => {
  const board = useBoard();

  test('three pictures fan out 30 board pixels apart, one history step each', async () => {
    for (const zoom of [1, 2]) {
      const page = await board.open();
      await ready(page);
      await page.evaluate((z) => applyCanvasZoom(z), zoom);
      await board.frames(page, 2);
      const at = await dropPoint(page, [600, 400]);
      const undoBefore = await page.evaluate(() => HistoryManager.undoStack.length);
      await drop(page, [1, 2, 3].map((i) => ({ name: 'photo' + i + '.png', type: 'image/png', base64: PNG_1PX })));
      await page.waitForFunction(() => document.querySelectorAll('#canvas-content .note').length === 3);
      const made = await notes(page);
      made.sort((a, b) => a.x - b.x);
      assert.deepEqual(made.map((n) => [n.type, n.title]), [['image', 'photo1.png'], ['image', 'photo2.png'], ['image', 'photo3.png']]);
      made.forEach((n, i) => {
        assert.ok(Math.abs(n.x - (at.x + 30 * i)) < 0.01 && Math.abs(n.y - (at.y + 30 * i)) < 0.01, `zoom ${zoom}, file ${i} at ${n.x},${n.y}; drop at ${at.x},${at.y}`);
      });
      assert.equal(await page.evaluate(() => HistoryManager.undoStack.length), undoBefore + 3);
    }
  });

  test('each file kind becomes its note; project files become code notes; others are named in a notice', async () => {
    const page = await board.open({ expectErrors: [] });
    await ready(page);
    await drop(page, [
      { name: 'loop.gif', type: 'image/gif', base64: GIF_1PX },
      { name: 'clip.webm', type: 'video/webm', base64: 'GkXfo0AgQoaBAUL3gQFC8oEEQvOBCEKCQAR3ZWJtQoeBAkKFgQIYU4BnQI0VSalmQCgq17FAAw9CQE2AQAZ3aGFtbXlXQUAGd2hhbW15RIlACECPQAAAAAAAFlSua0AxrkAu14EBY8WBAZyBACK1nEADdW5khkAFVl9WUDglhohAA1ZQOIOBAeBABrCBCLqBCB9DtnVAIueBAKNAHIEAAIAwAQCdASoIAAgAAUAmJaQAA3AA/vz0AAA=' },
      { name: 'script.py', type: '', text: 'print("hi")\n' },
      { name: 'Board.PINWHIRL', type: '', text: '{"notes":[]}' },
      { name: 'archive.zip', type: 'application/zip', base64: 'UEsFBgAAAAAAAAAAAAAAAAAAAAAAAA==' },
    ]);
    await page.waitForFunction(() => document.querySelectorAll('#canvas-content .note').length === 4);
    const made = (await notes(page)).sort((a, b) => a.x - b.x);
    assert.deepEqual(made.map((n) => [n.type, n.title]), [['gif', 'loop.gif'], ['video', 'clip.webm'], ['code', 'script.py'], ['code', 'Board.PINWHIRL']]);
    assert.equal(made[2].content, 'print("hi")\n');
    assert.equal(made[3].content, '{"notes":[]}');
    assert.equal(await page.evaluate(() => state.isProjectDirty), true);
    const toasts = await page.evaluate(() => Array.from(document.querySelectorAll('.toast-error')).map((t) => t.textContent));
    assert.deepEqual(toasts, ['Unsupported file: archive.zip']);
  });

  test('a PDF becomes a picture of its first page on white, twice its size', async () => {
    const page = await board.open();
    await ready(page);
    await drop(page, [{ name: 'Report.pdf', type: '', base64: pdfBase64 }]);
    await page.waitForFunction(() => document.querySelectorAll('#canvas-content .note').length === 1, null, { timeout: 20000 });
    const [note] = await notes(page);
    assert.equal(note.type, 'pdf');
    assert.equal(note.title, 'Report.pdf');
    const picture = await page.evaluate(async () => {
      // The note keeps its picture in the media store; read the stored picture itself.
      const ref = captureNoteData(document.querySelector('#canvas-content .note')).content;
      const img = await createImageBitmap(ResourceManager.getRuntimeBlob(ref.replace(/^ref:/, '')));
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const at = (x, y) => Array.from(ctx.getImageData(x, y, 1, 1).data);
      return { ref, w: img.width, h: img.height, corner: at(10, 10), middle: at(300, 150) };
    });
    assert.match(picture.ref, /^ref:/);
    assert.deepEqual([picture.w, picture.h], [400, 200]);
    assert.deepEqual(picture.corner, [255, 0, 0, 255]);
    assert.deepEqual(picture.middle, [255, 255, 255, 255]);
  });

  test('with the PDF editor present, "Editable PDF" makes an editable note backed by a pdf resource; Cancel drops the file', async () => {
    const page = await board.open({ initScript: () => {
      document.addEventListener('DOMContentLoaded', () => {
        // Stand-in for the PDF editor type: its presence is what the drop asks about.
        // It keeps its content in its body, as the real one does.
        NoteTypeRegistry.register({
          name: 'pdf-editor',
          label: 'PDF Editor',
          category: 'media',
          contentFormat: 'json',
          createBody(extra) {
            const wrap = document.createElement('div');
            wrap.className = 'pdf-stand-in';
            wrap.dataset.content = extra.content || '{}';
            return wrap.outerHTML;
          },
          serializeContent: (el) => el.querySelector('.pdf-stand-in').dataset.content,
        });
      });
    } });
    await ready(page);
    await drop(page, [{ name: 'form.pdf', type: 'application/pdf', base64: pdfBase64 }]);
    await page.waitForFunction(() => document.getElementById('app-dialog-overlay').style.display === 'flex');
    assert.equal(await page.textContent('#app-dialog-title'), 'Import PDF');
    assert.equal(await page.textContent('#app-dialog-message'), 'How would you like to open this PDF?');
    await page.locator('#app-dialog-overlay button', { hasText: 'Editable PDF' }).click();
    await page.waitForFunction(() => document.querySelectorAll('#canvas-content .note').length === 1, null, { timeout: 20000 });
    const [note] = await notes(page);
    assert.equal(note.type, 'pdf-editor');
    const content = JSON.parse(note.content);
    const resourceId = content.pdfRef.replace(/^ref:/, '');
    assert.deepEqual(Object.assign({}, content, { pdfRef: 'ref:' }), {
      pdfRef: 'ref:', currentPage: 1, totalPages: 2, pageRotations: {}, deletedPages: [], pageOrder: [1, 2], annotations: [], formFields: {}, signatures: [],
    });
    assert.equal(await page.evaluate((id) => state.resources[id] && state.resources[id].type, resourceId), 'pdf');

    await drop(page, [{ name: 'other.pdf', type: 'application/pdf', base64: pdfBase64 }]);
    await page.waitForFunction(() => document.getElementById('app-dialog-overlay').style.display === 'flex');
    await page.locator('#app-dialog-overlay button', { hasText: 'Cancel' }).click();
    await board.frames(page, 4);
    assert.equal((await notes(page)).length, 1);
  });

  test('a damaged PDF gives the render notice and no note', async () => {
    const page = await board.open({ expectErrors: [/PDF Rendering Error/, /Invalid PDF|PDF/] });
    await ready(page);
    await drop(page, [{ name: 'broken.pdf', type: 'application/pdf', text: '%PDF-1.7 this is not really a pdf' }]);
    await page.waitForFunction(() => Array.from(document.querySelectorAll('.toast-error')).some((t) => t.textContent === 'Failed to render PDF as image.'), null, { timeout: 20000 });
    assert.equal((await notes(page)).length, 0);
  });
});
