// CPU time from /proc for the page benchmarks: a process tree and its clock ticks.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';

export const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

export function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return null;
  }
}

// Every process below the driver: the program, its web process and its network process.
export function tree(root) {
  const all = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const s = stat(name);
    if (s) all.set(Number(name), s);
  }
  const below = new Set([root]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, s] of all) {
      if (!below.has(pid) && below.has(s.ppid)) {
        below.add(pid);
        grew = true;
      }
    }
  }
  below.delete(root);
  return [...below];
}

export function ticksOf(pids) {
  const out = new Map();
  for (const pid of pids) {
    const s = stat(pid);
    if (s) out.set(pid, s.ticks);
  }
  return out;
}

function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// Percent of one core that `pids` use over the next `seconds`, by process name ("marnovik",
// "WebKitWebProces", ...), counting those alive at both ends.
export async function cpuByName(pids, seconds) {
  const names = new Map(pids.map((p) => [p, comm(p)]));
  const t0 = ticksOf(pids);
  const start = process.hrtime.bigint();
  await new Promise((done) => setTimeout(done, seconds * 1000));
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  const out = new Map();
  for (const [pid, t] of ticksOf(pids)) {
    if (!t0.has(pid)) continue;
    const name = names.get(pid);
    out.set(name, (out.get(name) || 0) + ((t - t0.get(pid)) / ticksPerSecond / elapsed) * 100);
  }
  return out;
}

// The same, summed over every process.
export async function cpuPercent(pids, seconds) {
  let all = 0;
  for (const v of (await cpuByName(pids, seconds)).values()) all += v;
  return all;
}
