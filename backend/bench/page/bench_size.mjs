// The benchmarks' sizes: the measured ones, or tiny ones under `scripts/bench --smoke`, which only
// shows that each benchmark still runs to its end.
export const smoke = process.env.ORVALIN_BENCH_SMOKE === '1';

export const size = (whole, tiny) => (smoke ? tiny : whole);
