// Motion flag: while the view moves, the body carries `perf-motion` and the style sheets drop
// effects (backdrop blur of the interface panels, animated backgrounds) that would otherwise be
// repainted on every frame. Rules keyed on it must not reach the board's items: the flag comes
// and goes with every pan, and a rule matching every note would restyle them all each time.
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
