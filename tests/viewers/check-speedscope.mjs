// Loads each file of FILES_DIR named in `cases` into the speedscope viewer
// inside headless Chromium and reads back from the page what a person
// sees: the page's title, the list of profiles with their totals, and per
// profile the sandwich view's table of frames with their total and self
// time, which must be the report's seconds.
//   node check-speedscope.mjs VIEWER_INDEX FILES_DIR [--screenshots DIR]
// With --screenshots, the timeline of timeline.speedscope.json and the
// flame view (left heavy) of flame.speedscope.json are written to DIR.
import { chromium } from 'playwright-core'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { pathToFileURL } from 'node:url'

const [viewerIndex, filesDir, screenshotFlag, screenshotDir] = process.argv.slice(2)
if (!viewerIndex || !filesDir || (screenshotFlag && screenshotFlag !== '--screenshots')) {
  console.error('usage: node check-speedscope.mjs VIEWER_INDEX FILES_DIR [--screenshots DIR]')
  process.exit(2)
}

// Seconds as the sample reports give them. `total` is a profile's in the
// list of profiles, the time of its outermost frames. `frames` maps a
// frame's name to its [total, self] in that profile, and is the whole table
// when `exact`; names alone where the seconds are a real clock's.
const cases = [
  {
    file: 'elapsed.speedscope.json',
    title: 'Run 2, Tue Dec 01 09:15:44 2026',
    profiles: [
      {
        name: 'Run 2', total: 10.5, exact: true,
        frames: { Setup: [0.5, 0.5], Solve: [10, 5], Assemble: [3, 3], Iterate: [2, 2] },
      },
    ],
  },
  {
    // Workers' timers under adopted parents: a profile per thread, all on
    // one time axis, the parents' remainders as the gaps.
    file: 'threads.speedscope.json',
    title: 'Adopted workers, Mon Jan 04 12:59:12 2027',
    profiles: [
      {
        name: 'Adopted workers', total: 1.85, exact: true,
        frames: { Solve: [1.55, 1.05], Setup: [0.1, 0.1], Compute: [0.4, 0.4], Pool: [0.3, 0.3] },
      },
      {
        name: 'Adopted workers (thread 2)', total: 0.7, exact: true,
        frames: { Compute: [0.5, 0.3], Kernel: [0.2, 0.2], Task: [0.2, 0.2] },
      },
      { name: 'Adopted workers (thread 3)', total: 0.5, exact: true, frames: { Compute: [0.5, 0.5] } },
    ],
  },
  {
    // A statistics report: each path weighed by its self time.
    file: 'summary.speedscope.json',
    title: 'Threads, Thu Dec 24 16:00:00 2026',
    profiles: [
      {
        name: 'Threads', total: 1.75912, exact: true,
        frames: { Loop: [1.35795, 0.12345], Step: [1.2345, 1.2345], 'Worker task': [0.40117, 0.40117] },
      },
    ],
  },
  {
    // A job summary: the mean over the ranks.
    file: 'job.speedscope.json',
    title: 'Heat MPI demo, Thu Dec 24 17:00:00 2026',
    profiles: [
      {
        name: 'Heat MPI demo', total: 2.9, exact: true,
        frames: { Solve: [2.5, 1], 'Halo exchange': [1.5, 1.5], 'Write output': [0.4, 0.4] },
      },
    ],
  },
  {
    // The library's elapsed report of a run with four workers, one thread
    // each, through kel-report.
    file: 'host.speedscope.json',
    titlePattern: /^Viewer run, /,
    profiles: [
      { name: 'Viewer run', frames: ['Setup', 'Solve', 'Step', 'Assemble', 'Output'] },
      ...[2, 3, 4, 5].map(n => ({ name: `Viewer run (thread ${n})`, frames: ['Worker task', 'Kernel'] })),
    ],
  },
  {
    // The library's trace of the same run, which the viewer imports as
    // trace events: a profile per thread, named by the trace. The viewer
    // adds an event's arguments to its name, so the trace gives none where
    // there is nothing to say.
    file: 'trace.json',
    titlePattern: /^trace\.json/,
    profiles: [
      { namePattern: /Thread 1\b/, frames: ['Setup', 'Solve', 'Step', 'Assemble', 'Output'] },
      ...[2, 3, 4, 5].map(n => ({ namePattern: new RegExp(`Thread ${n}\\b`), frames: ['Worker task', 'Kernel'] })),
    ],
    anyOrder: true,
  },
]

const units = { ns: 1e-9, 'µs': 1e-6, us: 1e-6, ms: 1e-3, s: 1, min: 60, h: 3600 }

// "12.50s (96%)" as [seconds, the unit's size], the viewer's two decimals
// giving the tolerance.
function shownSeconds(text) {
  const match = /^([\d.]+)\s*(ns|µs|us|ms|s|min|h)\b/.exec(text)
  if (!match) throw new Error(`'${text}' is not a time`)
  return [Number(match[1]) * units[match[2]], units[match[2]]]
}

function close(text, expected) {
  const [seconds, unit] = shownSeconds(text)
  return Math.abs(seconds - expected) <= 0.0051 * unit + 1e-12
}

const failures = []
const fail = (what) => failures.push(what)

// The viewer's loader script, as a local page may load one: the file's
// bytes in base64, handed to the viewer under the file's name.
const loaders = fs.mkdtempSync(path.join(os.tmpdir(), 'kel-viewer-'))
function loaderFor(file) {
  const bytes = fs.readFileSync(path.join(filesDir, file))
  const script = path.join(loaders, `${file}.js`)
  fs.writeFileSync(script, `speedscope.loadFileFromBase64(${JSON.stringify(file)}, ${JSON.stringify(bytes.toString('base64'))})\n`)
  return `${pathToFileURL(viewerIndex).href}#localProfilePath=${script}`
}

const chromiumPath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim()
const root = process.getuid?.() === 0
const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  // Chromium's sandbox cannot start as root; anyone else keeps it.
  chromiumSandbox: !root,
  args: ['--headless=new', '--allow-file-access-from-files', '--disable-gpu', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
})

async function open(file) {
  const page = await browser.newPage({ viewport: { width: 1000, height: 420 } })
  page.on('pageerror', error => fail(`${file}: the page failed: ${error.message}`))
  page.on('console', message => {
    if (message.type() === 'error') fail(`${file}: the viewer said: ${message.text()}`)
  })
  await page.goto(loaderFor(file))
  // The title names the profile once the import is done.
  await page.waitForFunction(() => / - speedscope$/.test(document.title), null, { timeout: 30000 })
  await page.waitForSelector('canvas')
  return page
}

// The profile list: [name, total] per profile; empty with one profile.
const profileList = page => page.$$eval('tr[title]', rows =>
  rows.map(row => [...row.querySelectorAll('td')].map(cell => cell.innerText.trim())).map(cells => [cells[1], cells[2]]))

// The sandwich view's rows: [total, self, name].
const sandwichRows = page => page.$$eval('tr:not([title])', rows =>
  rows.map(row => [...row.querySelectorAll('td')].map(cell => cell.innerText.trim()))
    .filter(cells => cells.length === 3 && /^[\d.]+\s*\D+\s*\(/.test(cells[0])))

// The sandwich rows once the view has drawn the profile now chosen: the same
// in reads 50 ms apart. Right after a switch the table may still hold the
// rows of the profile before, on a loaded machine for a while.
async function settledRows(page) {
  let rows = await sandwichRows(page)
  for (let read = 0; read < 100; ++read) {
    await page.waitForTimeout(50)
    const again = await sandwichRows(page)
    if (rows.length > 0 && JSON.stringify(again) === JSON.stringify(rows))
      return rows
    rows = again
  }
  return rows
}

// The profile's name in the middle of the toolbar, after the buttons of
// the views, without the "(i/n)" that follows it when there are several.
const toolbarName = page => page.evaluate(() => {
  const views = [...document.querySelectorAll('div')].find(div => div.innerText.trim().endsWith('Time Order') &&
    div.children.length === 1)
  let text = ''
  for (let node = views?.parentElement?.nextSibling; node && !/Export/.test(node.textContent); node = node.nextSibling)
    text += node.nodeType === Node.TEXT_NODE ? node.textContent : node.innerText
  return text.trim().replace(/\s*\(\d+\/\d+\)$/, '')
})

async function check(entry) {
  const page = await open(entry.file)
  const title = await page.title()
  const pageTitle = title.replace(/ - speedscope$/, '')
  if (entry.title ? pageTitle !== entry.title : !entry.titlePattern.test(pageTitle))
    fail(`${entry.file}: the page's title is '${title}'`)
  const listed = await profileList(page)
  const count = Math.max(listed.length, 1)
  if (count !== entry.profiles.length && !entry.anyOrder)
    fail(`${entry.file}: ${count} profiles where ${entry.profiles.length} were expected: ${JSON.stringify(listed)}`)
  await page.keyboard.press('3')
  // What the viewer shows of each profile, in the order of its list.
  const seen = []
  for (let shown = 0; shown < count; ++shown) {
    if (shown > 0) {
      await page.keyboard.press('n')
      await page.waitForFunction(n => [...document.querySelectorAll('span')]
        .some(span => span.innerText.trim() === `(${n}/${document.querySelectorAll('tr[title]').length})`), shown + 1)
    }
    const rows = await settledRows(page)
    const name = await toolbarName(page)
    seen.push({ name, total: listed[shown]?.[1], rows })
  }
  for (const [index, profile] of entry.profiles.entries()) {
    const matches = item => (profile.name ? item.name === profile.name : profile.namePattern.test(item.name))
    const found = entry.anyOrder ? seen.find(matches) : seen[index]
    const who = `${entry.file}, profile ${profile.name ?? profile.namePattern}`
    if (!found || !matches(found)) {
      fail(`${who}: not shown (profiles: ${seen.map(item => item.name).join(', ')})`)
      continue
    }
    // The list of profiles, and so their totals, shows only with several.
    if (profile.total !== undefined && count > 1 && !(found.total && close(found.total, profile.total)))
      fail(`${who}: total ${found.total} where the report has ${profile.total} s`)
    const byName = new Map(found.rows.map(([total, self, name]) =>
      [name, [total, self]]))
    const expected = Array.isArray(profile.frames) ? Object.fromEntries(profile.frames.map(name => [name, null])) : profile.frames
    for (const [name, seconds] of Object.entries(expected)) {
      const row = byName.get(name)
      if (!row) {
        fail(`${who}: no row for ${name} (rows: ${[...byName.keys()].join(', ')})`)
      } else if (seconds && !(close(row[0], seconds[0]) && close(row[1], seconds[1]))) {
        fail(`${who}: ${name} shows total ${row[0]}, self ${row[1]} where the report has ${seconds[0]} s, ${seconds[1]} s`)
      }
    }
    if (profile.exact && byName.size !== Object.keys(expected).length)
      fail(`${who}: rows ${[...byName.keys()].join(', ')} where ${Object.keys(expected).join(', ')} were expected`)
  }
  await page.close()
  console.log(`${entry.file}: ${seen.map(item => `${item.name} (${item.rows.length} frames)`).join('; ')}`)
}

async function screenshot(file, view, out) {
  const page = await open(file)
  await page.setViewportSize({ width: 1000, height: 250 })
  await page.keyboard.press(view)
  await page.waitForTimeout(500)
  await page.screenshot({ path: out })
  await page.close()
  console.log(`wrote ${out}`)
}

try {
  for (const entry of cases) {
    try {
      await check(entry)
    } catch (error) {
      fail(`${entry.file}: ${error.message.split('\n')[0]}`)
    }
  }
  if (screenshotDir) {
    await screenshot('timeline.speedscope.json', '1', path.join(screenshotDir, 'speedscope-timeline.png'))
    await screenshot('flame.speedscope.json', '2', path.join(screenshotDir, 'speedscope-flame.png'))
  }
} finally {
  await browser.close()
  fs.rmSync(loaders, { recursive: true, force: true })
}
if (failures.length > 0) {
  console.error(failures.map(line => `FAILED: ${line}`).join('\n'))
  process.exit(1)
}
console.log(`${cases.length} files shown as their reports say`)
