// Long board work (building or emptying a large board) done in slices of about 10 ms per frame
// behind a progress cover, so the window keeps painting and nothing reaches the half-done
// board. During start-up the loading screen stands in for the cover.

(function () {
  'use strict';

  const TAG = '[IO]';
  const SLICE_MS = 10;
  const YIELD_TIMEOUT_MS = 64;
  // The cover lifts two frames after the work is done, or after this long at most.
  const LIFT_TIMEOUT_MS = 400;
  const LEAVE_MS = 220;

  /** Resolves at the next animation frame, or after 64 ms where frames do not come (a hidden window). */
  function nextFrame() {
    return new Promise((resolve) => {
      let done = false;
      const finish = () => {
        if (done) return;
        done = true;
        cancelAnimationFrame(frame);
        clearTimeout(timer);
        resolve();
      };
      const frame = requestAnimationFrame(finish);
      const timer = setTimeout(finish, YIELD_TIMEOUT_MS);
    });
  }

  function bootScreenActive() {
    return !!document.getElementById('boot-loading-overlay') && document.body.classList.contains('boot-loading-active');
  }

  /** Puts up the progress cover: { update(percent), done() }. */
  function openCover() {
    if (bootScreenActive()) {
      window.__bootRestoreHold = true;
      return {
        update: (pct) => callIfPresent(TAG, 'setBootLoadingProgress', 40 + 0.6 * pct),
        done: () => {
          window.__bootRestoreHold = false;
          callIfPresent(TAG, 'hideBootLoadingOverlay');
        },
      };
    }
    const cover = document.createElement('div');
    cover.className = 'restore-cover board-chrome';
    cover.setAttribute('role', 'progressbar');
    cover.setAttribute('aria-label', 'Loading board…');
    cover.setAttribute('aria-valuemin', '0');
    cover.setAttribute('aria-valuemax', '100');
    const label = document.createElement('div');
    label.className = 'restore-cover-label';
    label.textContent = 'Loading board…';
    const bar = document.createElement('div');
    bar.className = 'restore-cover-bar';
    const fill = document.createElement('div');
    fill.className = 'restore-cover-fill';
    bar.appendChild(fill);
    cover.append(label, bar);
    document.body.appendChild(cover);
    return {
      update: (pct) => {
        fill.style.width = pct + '%';
        cover.setAttribute('aria-valuenow', String(pct));
      },
      done: () => {
        cover.classList.add('is-leaving');
        setTimeout(() => cover.remove(), LEAVE_MS);
      },
    };
  }

  /** Lifts a cover two frames from now (once the finished board has painted beneath it). */
  function liftCover(cover) {
    let lifted = false;
    const lift = () => {
      if (lifted) return;
      lifted = true;
      clearTimeout(timer);
      cover.done();
    };
    const timer = setTimeout(lift, LIFT_TIMEOUT_MS);
    requestAnimationFrame(() => requestAnimationFrame(lift));
  }

  /**
   * The time budget of one piece of work spread over frames: `due()` once this frame's slice of
   * SLICE_MS is spent, `next()` waits for the next frame and starts a new slice, `pause()` waits
   * only when the slice is spent. The steps of one piece share it: a step that follows another
   * goes on in the same frame while there is time left, instead of waiting a frame for nothing
   * (three frames, a tenth of an open of 15,000 items, went on such waits).
   */
  function sliceClock() {
    let start = performance.now();
    const clock = {
      due: () => performance.now() - start >= SLICE_MS,
      next: async () => {
        await nextFrame();
        start = performance.now();
      },
      pause: async () => {
        if (clock.due()) await clock.next();
      },
    };
    return clock;
  }

  /**
   * Calls `step(i)` for i = 0 … count-1, as many per frame as fit in about SLICE_MS (at least
   * one). Options:
   *   progress(done)   after each slice
   *   eachSlice(run)   runs a slice (`run()`), for work that brackets a batch of steps
   *   clock            a `sliceClock()` shared with the work before and after
   * Resolves when every step has run.
   */
  async function inSlices(count, step, options) {
    const opts = options || {};
    const eachSlice = opts.eachSlice || ((run) => run());
    const clock = opts.clock || sliceClock();
    let done = 0;
    while (done < count) {
      eachSlice(() => {
        do step(done++);
        while (done < count && !clock.due());
      });
      if (opts.progress) opts.progress(done);
      if (done < count) await clock.next();
    }
  }

  window.PacedWork = Object.freeze({ SLICE_MS, nextFrame, openCover, liftCover, inSlices, sliceClock });
})();
