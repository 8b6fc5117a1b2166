// Reads the repository pages in headless Chromium as an operator would: the page links, a run
// head opening its body and closing the others, the events box, and a reject text that must
// show as text and never run. Screenshots go to the shots folder.
// Usage: node pages_check.js REPOSITORY_FOLDER SHOTS_FOLDER
'use strict';
const path = require('path');
const { chromium } = require('playwright-core');

const [folder, shots] = process.argv.slice(2);
const url = (name) => 'file://' + path.join(folder, name);

function check(ok, what) {
  if (!ok) throw new Error(what);
  console.log('ok ' + what);
}

(async () => {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--allow-file-access-from-files'],
  });
  let dialogs = 0;
  try {
    const page = await browser.newPage({ viewport: { width: 1024, height: 768 } });
    page.on('dialog', async (d) => { ++dialogs; await d.dismiss(); });

    await page.goto(url('repository0.html'));
    check(await page.locator('.productRun').count() === 16, 'first page holds 16 runs');
    check(await page.locator('#headingFloating').innerText().then((t) => t.includes('Repository 1/2')),
          'first page is headed 1/2');
    // Every button picture of the menu is there, at its size.
    const sizes = await page.$$eval('img', (images) => images.map((i) => [
      i.getAttribute('src'), i.complete && i.naturalWidth, i.naturalHeight]));
    const wanted = { 'src/events.png': [97, 38], 'src/closebutton.png': [40, 40] };
    check(sizes.length >= 10 && sizes.every(([src, w, h]) => {
      const [ww, wh] = wanted[src] || [38, 38];
      return w === ww && h === wh;
    }), 'every button picture loads at its size: ' + JSON.stringify(sizes.slice(0, 12)));
    await page.click('#nextPage a');
    await page.waitForURL(/repository1\.html$/);
    check(await page.locator('.productRun').count() === 1, 'next leads to the second page with 1 run');
    await page.click('#firstPage a');
    await page.waitForURL(/repository0\.html$/);
    check(true, 'first leads back');

    // One run open at a time.
    const heads = page.locator('.productRunHead');
    const bodies = page.locator('.productRunBody');
    check(!(await bodies.nth(0).isVisible()), 'run bodies start closed');
    await heads.nth(0).click();
    await bodies.nth(0).waitFor({ state: 'visible' });
    await heads.nth(1).click();
    await bodies.nth(1).waitFor({ state: 'visible' });
    await bodies.nth(0).waitFor({ state: 'hidden' });
    check(true, 'a run head opens its body and closes the others');
    await page.screenshot({ path: path.join(shots, 'run-open.png') });

    // The events box shows the journal.
    await page.click('#showEvents a');
    await page.locator('#TB_window').waitFor({ state: 'visible' });
    const eventsFrame = page.frameLocator('#TB_window iframe');
    await eventsFrame.locator('td.event', { hasText: 'Tessaro started' }).first().waitFor();
    check(true, 'Events shows the journal');
    await page.screenshot({ path: path.join(shots, 'events.png') });
    // The close button's picture is not drawn yet: its click is sent to the button itself.
    await page.locator('#TB_window .closebutton').dispatchEvent('click');
    await page.locator('#TB_window').waitFor({ state: 'detached' });
    check(true, 'the close button ends the box');

    // The reject text of the first run on the first page: shown as text, never run.
    await heads.nth(0).click();
    await bodies.nth(0).waitFor({ state: 'visible' });
    await bodies.nth(0).locator('a.thickbox', { hasText: 'Rejects' }).click();
    const rejects = page.frameLocator('#TB_window iframe');
    await rejects.locator('body', { hasText: '<script>alert(1)</script>' }).waitFor();
    check(true, 'the reject text shows as text');
    await page.screenshot({ path: path.join(shots, 'rejects.png') });
    check(dialogs === 0, 'no dialog was opened');
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.error('FAIL ' + e.message);
  process.exit(1);
});
