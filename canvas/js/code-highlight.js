// Code notes: plain text in, highlighted spans out, caret kept. Tokenising is left to the
// vendored highlighter (a real lexer, so quotes inside comments and comment marks inside strings
// stay what they are); its scopes are mapped onto the board's three classes kw, str and cmt.
// Without the highlighter the code shows as plain text.

(function () {
  'use strict';
  const P = window.NoteParts || (window.NoteParts = {});

  // Keyword and comment patterns per language label. The highlighter's own grammars are used for
  // the named languages; the "default" keyword list also defines the grammar for any language the
  // highlighter does not know.
  const langPatterns = {
    javascript: { kw: /\b(function|return|var|let|const|if|else|for|class|import|from|async|await|this|new|try|catch)\b/g },
    python: { kw: /\b(def|return|if|else|elif|for|while|class|import|from|try|except|None|True|False)\b/g, cmt: /#.*$/gm },
    html: { kw: /&lt;\/?[a-z]+&gt;/g },
    sql: { kw: /\b(SELECT|FROM|WHERE|INSERT|UPDATE|DELETE|JOIN|GROUP|BY|ORDER|LIMIT|create|table|int|varchar)\b/gi },
    default: { kw: /\b(function|return|var|let|const|if|else|for|class|import|from|public|private|void|int)\b/g },
  };

  const CODE_HIGHLIGHT_DELAY_MS = 600;
  const CODE_HISTORY_DELAY_MS = 1000;
  const CODE_GRAMMAR_FOR_LABEL = { javascript: 'javascript', python: 'python', html: 'xml', sql: 'sql' };
  const FALLBACK_CODE_GRAMMAR = 'pinwhirl-default';
  const CODE_SCOPE_CLASSES = {
    'hljs-keyword': 'kw', 'hljs-literal': 'kw', 'hljs-type': 'kw', 'hljs-tag': 'kw', 'language_': 'kw',
    'hljs-string': 'str', 'hljs-comment': 'cmt',
  };

  // Per-editor timers and the text at the start of the current edit, kept off the element so that
  // nothing of it leaks into saved markup.
  const codeEditorRuntime = new WeakMap();

  function codeRuntime(editor) {
    let rt = codeEditorRuntime.get(editor);
    if (!rt) {
      rt = { highlightTimer: 0, historyTimer: 0, startText: null };
      codeEditorRuntime.set(editor, rt);
    }
    return rt;
  }

  function codeHighlighter() {
    const hl = window.hljs;
    if (!hl || typeof hl.highlight !== 'function' || typeof hl.getLanguage !== 'function') return null;
    if (!hl.getLanguage(FALLBACK_CODE_GRAMMAR) && typeof hl.registerLanguage === 'function') {
      const words = langPatterns.default.kw.source.replace(/^\\b\(|\)\\b$/g, '').split('|');
      hl.registerLanguage(FALLBACK_CODE_GRAMMAR, (h) => ({
        name: 'Code',
        keywords: { keyword: words },
        contains: [h.APOS_STRING_MODE, h.QUOTE_STRING_MODE, { scope: 'string', begin: '`', end: '`', illegal: '\\n' }],
      }));
    }
    return hl;
  }

  function codeGrammarFor(lang, hl) {
    const label = String(lang || '').trim().toLowerCase() || 'javascript';
    const mapped = CODE_GRAMMAR_FOR_LABEL[label] || label;
    return hl.getLanguage(mapped) ? mapped : FALLBACK_CODE_GRAMMAR;
  }

  // Stored code from an older highlighter may carry its class artefacts and entities; they are
  // removed and decoded, and any other markup stays literal text (code is never parsed as markup).
  function codeContentToPlainText(content) {
    if (content === null || content === undefined) return '';
    const text = typeof content === 'string' ? content : String(content);
    return text
      .replace(/"(?:kw|str|cmt|def|tag|attr|val)">/gi, '')
      .replace(/&(lt|gt|quot|#39|apos|nbsp|amp);/g, (m, name) => ({
        lt: '<', gt: '>', quot: '"', '#39': "'", apos: "'", nbsp: '\u00a0', amp: '&',
      })[name]);
  }

  // The editor's text with line breaks, whatever the editing engine inserted for them.
  function getCodeEditorText(editor) {
    if (!editor) return '';
    let out = '';
    const walk = (node) => {
      for (let child = node.firstChild; child; child = child.nextSibling) {
        if (child.nodeType === 3) out += child.nodeValue;
        else if (child.nodeName === 'BR') out += '\n';
        else if (child.nodeType === 1) {
          const block = child.nodeName === 'DIV' || child.nodeName === 'P';
          if (block && out && !out.endsWith('\n')) out += '\n';
          walk(child);
        }
      }
    };
    walk(editor);
    return out;
  }

  function updateCodeGutter(editor) {
    const note = editor && editor.closest('.note');
    const gutter = note && note.querySelector('.code-gutter');
    if (!gutter) return;
    const text = getCodeEditorText(editor);
    // A final line break only terminates the last line; it does not open a visible new one.
    const breaks = text.split('\n').length - 1;
    const count = Math.max(1, text.endsWith('\n') ? breaks : breaks + 1);
    const lines = [];
    for (let i = 1; i <= count; i++) lines.push(i);
    const numbers = lines.join('\n');
    if (gutter.textContent !== numbers) gutter.textContent = numbers;
  }

  // The highlighter's grammars take time that grows with the square of an unbroken run of
  // characters (a 40,000-character line of base64 takes 20 s); such code shows as plain text.
  const HIGHLIGHT_MAX_TEXT = 200000;
  const HIGHLIGHT_MAX_RUN = 1000;

  function highlightable(text) {
    if (text.length > HIGHLIGHT_MAX_TEXT) return false;
    let run = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      run = c === 32 || c === 10 || c === 9 || c === 13 ? 0 : run + 1;
      if (run > HIGHLIGHT_MAX_RUN) return false;
    }
    return true;
  }

  function highlightedFragment(text, lang) {
    const hl = codeHighlighter();
    if (!hl || !text || !highlightable(text)) return null;
    let html;
    try {
      html = hl.highlight(text, { language: codeGrammarFor(lang, hl), ignoreIllegals: true }).value;
    } catch (e) {
      console.warn('[Notes] Highlighting failed:', e && e.message);
      return null;
    }
    const tpl = document.createElement('template');
    tpl.innerHTML = html;
    const frag = tpl.content;
    // The highlighter only wraps text; anything else coming back would mean corrupted code.
    if (frag.textContent !== text || frag.querySelector(':not(span)')) return null;
    frag.querySelectorAll('span').forEach((span) => {
      for (const cls of Array.from(span.classList)) {
        const mapped = CODE_SCOPE_CLASSES[cls];
        if (mapped) span.classList.add(mapped);
      }
    });
    return frag;
  }

  function highlightCodeEditor(editor, lang) {
    if (!editor) return;
    const text = getCodeEditorText(editor);
    const focused = document.activeElement === editor || editor.contains(document.activeElement);
    const caret = focused ? getCaretIndex(editor) : -1;
    const frag = highlightedFragment(text, lang);
    if (frag) editor.replaceChildren(frag);
    else editor.textContent = text;
    if (caret >= 0) setCaretIndex(editor, caret);
  }

  function codeLanguageOf(editor) {
    const note = editor && editor.closest('.note');
    return (note && note.dataset.lang) || 'javascript';
  }

  // Fills a code editor from stored content: text at once (so snapshots taken right after creation
  // hold it), highlighting by the caller's schedule.
  function setCodeEditorContent(editor, content, options) {
    if (!editor) return;
    const text = codeContentToPlainText(content);
    editor.textContent = text;
    editor.dataset.content = text;
    updateCodeGutter(editor);
    if (!options || options.highlight !== false) highlightCodeEditor(editor, codeLanguageOf(editor));
  }

  function setCodeNoteLanguage(note, lang) {
    const el = P.getNoteElement(note);
    if (!el) return;
    const clean = window.NoteSecurity ? NoteSecurity.textOfMarkup(lang).trim() : String(lang || '').trim();
    el.dataset.lang = clean;
    const label = el.querySelector('.code-lang-label');
    if (label) label.textContent = clean || 'javascript';
    const editor = el.querySelector('.code-editor');
    if (editor) highlightCodeEditor(editor, clean || 'javascript');
  }

  function handleCodeInput(editor) {
    if (!editor) return;
    const rt = codeRuntime(editor);
    const text = getCodeEditorText(editor);
    editor.dataset.content = text;
    updateCodeGutter(editor);
    if (rt.startText === null) rt.startText = text;
    clearTimeout(rt.highlightTimer);
    rt.highlightTimer = setTimeout(() => {
      if (editor.isConnected) highlightCodeEditor(editor, codeLanguageOf(editor));
    }, CODE_HIGHLIGHT_DELAY_MS);
    clearTimeout(rt.historyTimer);
    rt.historyTimer = setTimeout(() => commitCodeEdit(editor), CODE_HISTORY_DELAY_MS);
    const note = editor.closest('.note');
    P.refreshGizmoFor(note);
  }

  function commitCodeEdit(editor) {
    const rt = codeRuntime(editor);
    clearTimeout(rt.historyTimer);
    rt.historyTimer = 0;
    if (!editor.isConnected) return;
    const note = editor.closest('.note');
    const text = getCodeEditorText(editor);
    if (rt.startText !== null && text !== rt.startText && note) {
      P.recordNotePropertyChange(note.id, 'content', rt.startText, text);
      P.publishNoteUpdate(note.id, { content: text });
    }
    rt.startText = text;
  }

  // Inserts text at the caret without the editing engine's own newline markup.
  function insertCodeText(editor, text) {
    const sel = window.getSelection();
    if (!sel || !sel.rangeCount) return;
    const range = sel.getRangeAt(0);
    if (!editor.contains(range.startContainer)) return;
    range.deleteContents();
    const node = document.createTextNode(text);
    range.insertNode(node);
    range.setStartAfter(node);
    range.collapse(true);
    sel.removeAllRanges();
    sel.addRange(range);
    editor.normalize();
    handleCodeInput(editor);
  }

  function handleCodeKey(event) {
    const editor = event && event.currentTarget && event.currentTarget.classList && event.currentTarget.classList.contains('code-editor')
      ? event.currentTarget : event && event.target && event.target.closest && event.target.closest('.code-editor');
    if (!editor) return;
    if (event.key === 'Tab' && !event.ctrlKey && !event.metaKey && !event.altKey) {
      event.preventDefault();
      insertCodeText(editor, '    ');
    } else if (event.key === 'Enter' && !event.ctrlKey && !event.metaKey && !event.altKey) {
      event.preventDefault();
      const caret = getCaretIndex(editor);
      const text = getCodeEditorText(editor);
      // A trailing newline only shows as a line when something follows it.
      insertCodeText(editor, caret >= text.length && !text.endsWith('\n') ? '\n\n' : '\n');
      if (caret >= text.length && !text.endsWith('\n')) setCaretIndex(editor, caret + 1);
    }
  }

  function handleCodePaste(event) {
    const editor = event.currentTarget;
    const data = event.clipboardData;
    if (!editor || !data) return;
    event.preventDefault();
    insertCodeText(editor, data.getData('text/plain') || '');
  }

  function bindCodeEditor(editor) {
    editor.addEventListener('input', () => handleCodeInput(editor));
    editor.addEventListener('keydown', handleCodeKey);
    editor.addEventListener('paste', handleCodePaste);
    editor.addEventListener('focus', () => {
      codeRuntime(editor).startText = getCodeEditorText(editor);
    });
    editor.addEventListener('blur', () => {
      const rt = codeRuntime(editor);
      if (rt.historyTimer) commitCodeEdit(editor);
    });
    editor.addEventListener('scroll', () => {
      const note = editor.closest('.note');
      const gutter = note && note.querySelector('.code-gutter');
      if (gutter) gutter.scrollTop = editor.scrollTop;
    });
  }

  Object.assign(P, { codeContentToPlainText, getCodeEditorText, updateCodeGutter, bindCodeEditor });
  window.langPatterns = langPatterns;
  window.highlightCodeEditor = highlightCodeEditor;
  window.setCodeEditorContent = setCodeEditorContent;
  window.setCodeNoteLanguage = setCodeNoteLanguage;
  window.handleCodeInput = handleCodeInput;
  window.handleCodeKey = handleCodeKey;
})();
