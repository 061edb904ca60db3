// Headless Chromium driving the gateway's administration pages, for the
// black-box tests: an operator who logs in, and a page of another site
// open in the same browser while it holds the operator's credentials.
// Usage: node admin_browser.js <scenario> <base URL> <user> <password> [other page URL [awaited path]]
//   create-sms-user  picks SMSUsers on the main page, creates bob (password
//                    "pw", web login, 5 credits) and prints the final page
//   create-mms-user  (the relay) picks Users on the main page, creates
//                    +447700900123 with alias ann, password "pw" and full
//                    name Ann, and prints the final page and its HTML
//   other-site       logs in on /ADMIN, then opens the other page (which
//                    posts and loads requests to the gateway or relay) and
//                    waits for the answer of the awaited path (default
//                    /ADMIN/SMSUSERS)
//   view-login       (a view server) user and password are a phone number
//                    and a view code: fills them in on the login page at
//                    the base URL, sends the form and prints the page shown
//   open-page        opens the base URL as it stands (user and password
//                    are not used) and prints the page shown
//   user-save        (the relay) user and password are an MMS user's: opens
//                    /USER, picks "Edit account", sets the full name to
//                    Ann Smith, saves, and prints the page shown and the
//                    answers after the first page (a redirect with its
//                    location: "<method> <url> <status> <location>")
//   two-visits       opens /ADMIN and prints {"opened": true}, waits for a
//                    line on its standard input, then opens /ADMIN/STATUS
//                    and prints that page with its "status"
// Prints one JSON object: {"ok": true, "text": <page text>, ...}; the page
// scenarios also list every answer the browser got as "responses"
// ("<method> <url> <status>"), the page's images and style sheets included.
// Chromium is Debian's (/usr/bin/chromium), headless, without the sandbox,
// on a fresh profile, and with nothing of its own on the network.
'use strict';
const { chromium } = require('playwright-core');

async function main() {
  const [scenario, base, user, password, other, awaited] = process.argv.slice(2);
  const args = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
  try {
    const context = await browser.newContext({ httpCredentials: { username: user, password } });
    const page = await context.newPage();
    const result = { ok: true };
    if (scenario === 'view-login' || scenario === 'open-page' || scenario === 'user-save') {
      // The user pages' login comes first; the answers after it are listed.
      if (scenario === 'user-save') await page.goto(base + '/USER');
      const statuses = [];
      page.on('response', (r) => {
        const location = scenario === 'user-save' && r.headers()['location'];
        statuses.push(`${r.request().method()} ${r.url()} ${r.status()}` + (location ? ` ${location}` : ''));
      });
      if (scenario === 'view-login') {
        await page.goto(base + '/');
        await page.fill('input[name=PhoneNumber]', user);
        await page.fill('input[name=Code]', password);
        await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);
      } else if (scenario === 'user-save') {
        await page.selectOption('select[name=UserOption]', 'UserEdit');
        await Promise.all([page.waitForNavigation(), page.click('input[name=UserGo]')]);
        await page.fill('input[name=FullName]', 'Ann Smith');
        await Promise.all([page.waitForNavigation(), page.click('input[name=SaveUser]')]);
      } else {
        await page.goto(base);
      }
      await page.waitForLoadState('networkidle');
      result.text = await page.innerText('body');
      result.responses = statuses;
      process.stdout.write(JSON.stringify(result) + '\n');
      return;
    }
    if (scenario === 'two-visits') {
      await page.goto(base + '/ADMIN');
      process.stdout.write(JSON.stringify({ opened: true }) + '\n');
      await new Promise((resolve) => process.stdin.once('data', resolve));
      const next = await page.goto(base + '/ADMIN/STATUS');
      result.status = next.status();
      result.text = await page.innerText('body');
      process.stdout.write(JSON.stringify(result) + '\n');
      return;
    }
    await page.goto(base + '/ADMIN');
    if (scenario === 'create-sms-user') {
      await page.selectOption('select[name=AdminOption]', 'SMSUsers');
      await Promise.all([page.waitForNavigation(), page.click('input[name=AdminSelectOption]')]);
      await Promise.all([page.waitForNavigation(), page.click('input[name=CreateSMSUser]')]);
      await page.fill('input[name=NewUserName]', 'bob');
      await page.fill('input[name=Password]', 'pw');
      await page.fill('input[name=ConfirmPassword]', 'pw');
      await page.check('input[name=EnableWebLogin]');
      await page.check('input[name=EnableCreditBalance]');
      await page.fill('input[name=CreditsToAdd]', '5');
      await Promise.all([page.waitForNavigation(), page.click('input[name=SaveSMSUser]')]);
      result.text = await page.innerText('body');
    } else if (scenario === 'create-mms-user') {
      await page.selectOption('select[name=AdminOption]', 'Users');
      await Promise.all([page.waitForNavigation(), page.click('input[name=AdminSelectOption]')]);
      await Promise.all([page.waitForNavigation(), page.click('input[name=CreateUser]')]);
      await page.fill('input[name=NewPhoneNumber]', '+447700900123');
      await page.fill('input[name=Alias]', 'ann');
      await page.fill('input[name=Password]', 'pw');
      await page.fill('input[name=ConfirmPassword]', 'pw');
      await page.fill('input[name=FullName]', 'Ann');
      await Promise.all([page.waitForNavigation(), page.click('input[name=SaveUser]')]);
      result.text = await page.innerText('body');
      result.html = await page.content();
    } else if (scenario === 'other-site') {
      const statuses = [];
      page.on('response', (r) => statuses.push(`${r.request().method()} ${r.url()} ${r.status()}`));
      await page.goto(other);
      // The other page posts its form once loaded; wait for that answer.
      await page.waitForResponse((r) => r.url().includes(awaited || '/ADMIN/SMSUSERS'), { timeout: 30000 });
      await page.waitForLoadState('load');
      result.text = await page.innerText('body');
      result.responses = statuses;
    } else {
      throw new Error('unknown scenario ' + scenario);
    }
    process.stdout.write(JSON.stringify(result) + '\n');
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  process.stdout.write(JSON.stringify({ ok: false, error: String(e && e.stack || e) }) + '\n');
  process.exit(1);
});
