// Checklist editing: add, delete, toggle, keyboard moves between items, and the progress bar.
// Every committed change is one history step on the container's markup ("checklist-content")
// and is sent to live collaborators as the note's new content.

(function () {
  'use strict';
  const P = window.NoteParts || (window.NoteParts = {});

  const CHECKLIST_TYPING_COMMIT_MS = 1000;
  const checklistTypingState = new WeakMap();

  function checklistOf(node) {
    const note = P.getNoteElement(node);
    const container = note && note.querySelector('.checklist-container');
    return container ? { note: note, container: container } : null;
  }

  function checklistMarkup(container) {
    return container ? container.innerHTML : '';
  }

  // Item texts are edited in place, so whatever the editing engine (or a drop) put there is
  // cleaned before the markup is recorded or sent: the text the user sees is what is stored.
  function sanitizeChecklistTexts(container) {
    const sec = window.NoteSecurity;
    if (!sec || !container) return;
    container.querySelectorAll('.chk-text').forEach((text) => {
      const clean = sec.sanitizeRichHtml(text.innerHTML, 'checklist-item');
      if (clean !== text.innerHTML) P.replaceMarkupKeepingSelection(text, clean);
    });
  }

  function newChecklistItem(text) {
    const tpl = document.createElement('template');
    tpl.innerHTML = window.NoteSecurity
      ? NoteSecurity.normalizeChecklistHtml(text)
      : '<div class="chk-item"><input type="checkbox" class="chk-checkbox"><span class="chk-text" contenteditable="true"></span><button type="button" class="chk-delete-btn" title="Delete item">\u00d7</button></div>';
    return tpl.content.firstElementChild;
  }

  function bindChecklist(note) {
    if (window.NoteSecurity) NoteSecurity.bindChecklistInteractions(note);
  }

  function commitChecklistChange(note, container, before) {
    sanitizeChecklistTexts(container);
    const after = checklistMarkup(container);
    if (after === before) return false;
    P.recordNotePropertyChange(note.id, 'checklist-content', before, after);
    P.publishNoteUpdate(note.id, { content: after });
    const typing = checklistTypingState.get(container);
    if (typing) typing.start = after;
    return true;
  }

  function updateChecklistProgress(note) {
    const ctx = checklistOf(note);
    if (!ctx) return 0;
    const items = ctx.container.querySelectorAll('.chk-item');
    const done = ctx.container.querySelectorAll('.chk-item.completed').length;
    const percent = items.length ? Math.round((done / items.length) * 100) : 0;
    const fill = ctx.note.querySelector('.chk-progress-fill');
    if (fill) fill.style.width = percent + '%';
    return percent;
  }

  function focusChecklistText(textEl, selectAll) {
    if (!textEl) return;
    textEl.focus();
    const sel = window.getSelection();
    if (!sel) return;
    const range = document.createRange();
    range.selectNodeContents(textEl);
    if (!selectAll) range.collapse(false);
    sel.removeAllRanges();
    sel.addRange(range);
  }

  function insertChecklistItem(ctx, afterItem, text) {
    const item = newChecklistItem(text);
    if (afterItem && afterItem.parentNode === ctx.container) afterItem.after(item);
    else ctx.container.appendChild(item);
    bindChecklist(ctx.note);
    return item;
  }

  function addChkItem(button) {
    const ctx = checklistOf(button);
    if (!ctx) return null;
    return addItemAfter(ctx, null, 'New item', true);
  }

  // One recorded edit: a new item after `after` (at the end when null), focused, with the
  // note's height, gizmo and progress brought up to date.
  function addItemAfter(ctx, after, text, selectText) {
    const before = checklistMarkup(ctx.container);
    const item = insertChecklistItem(ctx, after, text);
    commitChecklistChange(ctx.note, ctx.container, before);
    ctx.note.style.height = 'auto';
    focusChecklistText(item.querySelector('.chk-text'), selectText);
    P.refreshGizmoFor(ctx.note);
    updateChecklistProgress(ctx.note);
    return item;
  }

  function deleteChkItem(button) {
    const item = button && button.closest('.chk-item');
    const ctx = checklistOf(button);
    if (!item || !ctx) return;
    const before = checklistMarkup(ctx.container);
    if (ctx.container.querySelectorAll('.chk-item').length <= 1) {
      // The last item stays as an empty, unticked line so that the note keeps somewhere to type.
      const text = item.querySelector('.chk-text');
      if (text) text.textContent = '';
      const box = item.querySelector('.chk-checkbox');
      if (box) {
        box.checked = false;
        box.removeAttribute('checked');
      }
      item.classList.remove('completed');
    } else {
      item.remove();
    }
    commitChecklistChange(ctx.note, ctx.container, before);
    P.refreshGizmoFor(ctx.note);
    updateChecklistProgress(ctx.note);
  }

  function handleChkChange(checkbox) {
    const item = checkbox && checkbox.closest('.chk-item');
    const ctx = checklistOf(checkbox);
    if (!item || !ctx) return;
    // The live tick has already flipped, but the markup still carries the old mark and class:
    // that is the state undo must bring back.
    const before = checklistMarkup(ctx.container);
    item.classList.toggle('completed', checkbox.checked);
    if (checkbox.checked) checkbox.setAttribute('checked', 'checked');
    else checkbox.removeAttribute('checked');
    commitChecklistChange(ctx.note, ctx.container, before);
    updateChecklistProgress(ctx.note);
  }

  function scheduleChecklistTypingCommit(ctx) {
    let typing = checklistTypingState.get(ctx.container);
    if (!typing) {
      typing = { start: checklistMarkup(ctx.container), timer: 0 };
      checklistTypingState.set(ctx.container, typing);
    }
    clearTimeout(typing.timer);
    typing.timer = setTimeout(() => {
      typing.timer = 0;
      if (!ctx.container.isConnected) return;
      commitChecklistChange(ctx.note, ctx.container, typing.start);
      typing.start = checklistMarkup(ctx.container);
    }, CHECKLIST_TYPING_COMMIT_MS);
  }

  // A paste into an item text counts as typing there.
  function checklistTextChanged(textEl) {
    const ctx = checklistOf(textEl);
    if (ctx) scheduleChecklistTypingCommit(ctx);
  }

  function flushChecklistTyping(ctx) {
    const typing = checklistTypingState.get(ctx.container);
    if (!typing || !typing.timer) return;
    clearTimeout(typing.timer);
    typing.timer = 0;
    commitChecklistChange(ctx.note, ctx.container, typing.start);
  }

  function handleChkKeydown(event, textSpan) {
    const text = textSpan || (event && event.currentTarget);
    const item = text && text.closest('.chk-item');
    const ctx = checklistOf(text);
    if (!item || !ctx) return;
    const items = Array.from(ctx.container.querySelectorAll('.chk-item'));
    const index = items.indexOf(item);
    // Item editing belongs to the note; board hot keys must not see these keys.
    event.stopPropagation();
    if (event.key === 'Enter') {
      event.preventDefault();
      flushChecklistTyping(ctx);
      addItemAfter(ctx, item, '', false);
    } else if (event.key === 'Backspace' && (text.textContent || '') === '' && items.length > 1) {
      event.preventDefault();
      flushChecklistTyping(ctx);
      const before = checklistMarkup(ctx.container);
      const target = items[index - 1] || items[index + 1];
      item.remove();
      commitChecklistChange(ctx.note, ctx.container, before);
      focusChecklistText(target && target.querySelector('.chk-text'), false);
      P.refreshGizmoFor(ctx.note);
      updateChecklistProgress(ctx.note);
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      const target = items[index + (event.key === 'ArrowDown' ? 1 : -1)];
      if (!target) return;
      event.preventDefault();
      focusChecklistText(target.querySelector('.chk-text'), false);
    } else {
      scheduleChecklistTypingCommit(ctx);
    }
  }

  // Markup recorded elsewhere (the formatting toolbar) is where the next typing commit starts.
  function setChecklistStart(container, value) {
    const typing = checklistTypingState.get(container);
    if (typing) typing.start = value;
  }

  Object.assign(P, { checklistTextChanged, setChecklistStart });
  window.updateChecklistProgress = updateChecklistProgress;
  window.addChkItem = addChkItem;
  window.deleteChkItem = deleteChkItem;
  window.handleChkKeydown = handleChkKeydown;
  window.handleChkChange = handleChkChange;
})();
