// Motion flag: while the view moves, the body carries `perf-motion` and the style sheets drop
// effects (backdrop blur, note background transitions, animated backgrounds) that would
// otherwise be repainted on every frame.
var PerfMotion = (function () {
  let holds = 0;
  let pulsing = false;
  let pulseTimer = 0;

  function sync() {
    if (!document.body) return;
    document.body.classList.toggle('perf-motion', holds > 0 || pulsing);
  }

  return {
    begin() {
      holds += 1;
      sync();
    },
    end() {
      holds = Math.max(0, holds - 1);
      sync();
    },
    pulse(ms = 250) {
      const duration = Number.isFinite(Number(ms)) ? Number(ms) : 250;
      pulsing = true;
      clearTimeout(pulseTimer);
      pulseTimer = setTimeout(() => {
        pulsing = false;
        sync();
      }, duration);
      sync();
    },
    isActive() {
      return holds > 0 || pulsing;
    },
  };
})();
