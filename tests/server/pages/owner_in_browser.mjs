// A result's owner in the browser, as the client leaves them: headless Chromium, driven
// through its DevTools protocol (puppeteer-core), opens the one-time address, is sent on
// with its cookie, and uses the page's own forms to hide, show and delete the result. Every
// page of the flow is audited with axe-core (dark and light) in a second tab that may run
// scripts; the first keeps the pages' own policy, and any policy report fails the run.
//   node owner_in_browser.mjs TOOLS_DIR CHROMIUM PROFILE_DIR BASE_URL RESULT_ID OWNER_KEY AXE_JS
// Prints one line per step, and the cookie's value; exit status 1 with the reason when one
// fails.
import { createRequire } from 'node:module';

const [tools, chromium, profile, base, id, key, axePath] = process.argv.slice(2);
const puppeteer = createRequire(tools + '/')('puppeteer-core');
const failures = [];
const fail = (text) => { failures.push(text); console.log('FAIL ' + text); };
const check = (name, problems) => {
  if (problems.length) fail(name + ': ' + problems.join(', '));
  else console.log('ok   ' + name);
};

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  userDataDir: profile,
  acceptInsecureCerts: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
         '--disable-sync', '--no-first-run', '--ignore-certificate-errors'],
});

// Violations of axe-core's rules on the page at `path`, in both colour schemes.
async function audit(path) {
  const found = [];
  for (const scheme of ['dark', 'light']) {
    const tab = await browser.newPage();
    await tab.setBypassCSP(true);
    await tab.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
    await tab.goto(base + path, { waitUntil: 'load' });
    await tab.addScriptTag({ path: axePath });
    const violations = await tab.evaluate(async () => {
      const r = await axe.run(document);
      return r.violations.map((v) => v.id + ': ' + v.help + ' @ ' + v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | '));
    });
    for (const v of violations) found.push(scheme + ' ' + v);
    await tab.close();
  }
  return found;
}

try {
  const page = await browser.newPage();
  page.setDefaultTimeout(30000);
  page.on('console', (m) => {
    if (/Content Security Policy/i.test(m.text())) fail('policy report on ' + page.url() + ': ' + m.text());
  });
  const resultPath = '/benchmarks/' + id;

  // The address the client opens: a 303 to the plain address, and the cookie.
  const landed = await page.goto(base + resultPath + '/own?key=' + key, { waitUntil: 'load' });
  {
    const problems = [];
    const chain = landed.request().redirectChain();
    if (chain.length !== 1 || chain[0].response().status() !== 303) problems.push('no single 303 on the way');
    if (landed.status() !== 200) problems.push('status ' + landed.status());
    if (page.url() !== base + resultPath) problems.push('landed on ' + page.url());
    const cookies = (browser.cookies ? await browser.cookies() : await page.cookies()).filter((c) => c.name === 'tallyforge_owner');
    if (cookies.length !== 1) problems.push(cookies.length + ' owner cookies');
    else {
      const c = cookies[0];
      if (!c.httpOnly || !c.secure || c.sameSite !== 'Strict' || c.path !== resultPath || c.value === key) {
        problems.push('cookie ' + JSON.stringify(c));
      }
      console.log('cookie ' + c.value);  // for the caller to search the service's log for
    }
    if (!(await page.$('#manage'))) problems.push('no "Manage this result"');
    check('one-time address: 303, cookie Secure HttpOnly SameSite=Strict Path=' + resultPath, problems);
  }
  check('axe: owner\'s page', await audit(resultPath));
  check('axe: privacy page', await audit('/privacy'));

  // The page's own buttons, as a person presses them.
  const steps = [
    { button: '#owner-hide', status: 200, has: ['#hidden-notice', '#owner-show'], lacks: ['#owner-hide'] },
    { button: '#owner-show', status: 200, has: ['#owner-hide'], lacks: ['#hidden-notice', '#owner-show'] },
    { button: '#owner-hide', status: 200, has: ['#hidden-notice'], lacks: [], audit: true },
    { button: '#owner-delete', status: 410, has: [], lacks: ['#manage'], text: 'This result was deleted', audit: true },
  ];
  for (const s of steps) {
    const followed = page.waitForNavigation({ waitUntil: 'load' });
    await page.click(s.button);
    const reply = await followed.catch((e) => { fail(s.button + ': no navigation (' + e.message + ')'); return null; });
    if (!reply) continue;
    const problems = [];
    if (reply.status() !== s.status) problems.push('status ' + reply.status());
    if (page.url() !== base + resultPath) problems.push('landed on ' + page.url());
    for (const sel of s.has) if (!(await page.$(sel))) problems.push('no ' + sel);
    for (const sel of s.lacks) if (await page.$(sel)) problems.push('still ' + sel);
    if (s.text && !(await page.content()).includes(s.text)) problems.push('no "' + s.text + '"');
    if (!(await page.$('footer a[href="/privacy"]'))) problems.push('no privacy link in the footer');
    check('form ' + s.button + ': ' + s.status, problems);
    if (s.audit) check('axe: after ' + s.button, await audit(resultPath));
  }

  // The address again, in the same browser: nothing.
  const again = await page.goto(base + resultPath + '/own?key=' + key, { waitUntil: 'load' });
  check('one-time address used again: 403',
        again.status() === 403 && (await page.content()).includes('no longer valid') ? [] : ['status ' + again.status()]);
  check('axe: address no longer valid', await audit(resultPath + '/own?key=' + key));
} finally {
  await browser.close();
}
process.exit(failures.length ? 1 : 0);
