// The page API bundle, run under Node with a stand-in for the bridge's page globals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/command_output.hpp"

namespace qb::embedded {
// These are only declarations; the script texts are defined in another linked translation unit.
// The test writes them to files so Node can read them.
extern const std::string_view shell_page_api_js;
// The harness takes the link opener as its second script argument and compiles it in front of the
// bundle.
extern const std::string_view shell_link_opener_js;
}  // namespace qb::embedded

namespace qb {
namespace {

// Loads the bundle the way the bridge injects capability scripts, answers its command calls
// from a table of handlers, and runs the checks in order. Prints "ok" at the end.
constexpr const char* kHarness = R"JS(
'use strict';
const fs = require('fs');
const assert = require('assert');
const bundle = fs.readFileSync(process.argv[2], 'utf8');
const linkOpener = fs.readFileSync(process.argv[3], 'utf8');
globalThis.window = globalThis;

// The capability section wraps each script in a function; the link opener comes first. Compiling
// the joined text proves the two scripts cannot run into each other.
new Function(linkOpener + bundle);

function load(withBridge) {
  const window = globalThis;
  delete window.__BRIDGE_SHELL__;
  let nextId = 1;
  const calls = [];
  const handlers = {};
  if (withBridge) {
    window.__BRIDGE__ = {
      transformCallback(callback, once) {
        const id = nextId++;
        Object.defineProperty(window, '_' + id, {
          value: (result) => {
            if (once) delete window['_' + id];
            return callback && callback(result);
          },
          writable: false,
          configurable: true,
        });
        return id;
      },
    };
  } else {
    delete window.__BRIDGE__;
  }
  window.__BRIDGE_IPC__ = (message) => {
    const sent = JSON.parse(JSON.stringify(message));
    calls.push(sent);
    const handler = handlers[sent.cmd];
    queueMicrotask(() => {
      if (!handler) return window['_' + sent.error]('no handler for ' + sent.cmd);
      const [ok, value] = handler(sent.payload);
      window['_' + (ok ? sent.callback : sent.error)](value);
    });
  };
  (0, eval)('(function () { ' + bundle + ' })();');
  return { calls, handlers, window };
}

function channelOf(payload) {
  return Number(String(payload.onEvent).slice('__CHANNEL__:'.length));
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

async function main() {
  load(false);
  assert.strictEqual(globalThis.__BRIDGE_SHELL__, undefined, 'nothing without __BRIDGE__');

  const { calls, handlers, window } = load(true);
  const shell = window.__BRIDGE_SHELL__;
  assert.deepStrictEqual(Object.keys(shell).sort(), ['Child', 'Command', 'EventEmitter', 'open']);
  const descriptor = Object.getOwnPropertyDescriptor(window.__BRIDGE__, 'shell');
  assert.strictEqual(descriptor.value, shell);
  assert.strictEqual(descriptor.writable, false);
  assert.strictEqual(descriptor.enumerable, false);
  assert.strictEqual(descriptor.configurable, false);

  // EventEmitter
  const emitter = new shell.EventEmitter();
  const seen = [];
  const a = (v) => seen.push('a' + v);
  const b = (v) => seen.push('b' + v);
  assert.strictEqual(emitter.emit('x', 0), false);
  assert.strictEqual(emitter.on('x', a).addListener('x', b).once('x', (v) => seen.push('once' + v)), emitter);
  emitter.prependListener('x', (v) => seen.push('first' + v));
  emitter.prependOnceListener('x', (v) => seen.push('zeroth' + v));
  assert.strictEqual(emitter.listenerCount('x'), 5);
  assert.strictEqual(emitter.emit('x', 1), true);
  assert.strictEqual(emitter.emit('x', 2), true);
  assert.deepStrictEqual(seen, ['zeroth1', 'first1', 'a1', 'b1', 'once1', 'first2', 'a2', 'b2']);
  emitter.on('x', a);
  assert.strictEqual(emitter.off('x', a), emitter);
  assert.strictEqual(emitter.listenerCount('x'), 2);
  emitter.removeListener('x', b);
  assert.strictEqual(emitter.listenerCount('x'), 1);
  assert.strictEqual(emitter.removeAllListeners('x'), emitter);
  assert.strictEqual(emitter.emit('x', 3), false);
  emitter.on('y', a).on('z', a).removeAllListeners();
  assert.strictEqual(emitter.listenerCount('y') + emitter.listenerCount('z'), 0);
  emitter.on('w', a).off('w', a);
  assert.strictEqual(emitter.emit('w', 4), true, 'an emptied list still counts');

  // Command construction
  assert.deepStrictEqual(shell.Command.create('p').args, []);
  assert.deepStrictEqual(shell.Command.create('p', 'one').args, ['one']);
  assert.deepStrictEqual(shell.Command.create('p', ['a'], null).options, {});
  const options = { cwd: '/tmp' };
  const sidecar = shell.Command.sidecar('tool', [], options);
  assert.strictEqual(options.sidecar, true);
  assert.strictEqual(sidecar.options, options);

  // execute: text output collected with "\n" between lines
  handlers['plugin:shell|execute'] = (payload) => [true, 42];
  let command = shell.Command.create('sh', ['-c', 'x'], { encoding: 'latin1' });
  let result = command.execute();
  await tick();
  let sent = calls[calls.length - 1];
  assert.strictEqual(sent.cmd, 'plugin:shell|execute');
  assert.deepStrictEqual(sent.payload.args, ['-c', 'x']);
  assert.deepStrictEqual(sent.payload.options, { encoding: 'latin1' });
  assert.strictEqual(sent.payload.program, 'sh');
  assert.ok(Object.isFrozen(command.args));
  let channel = channelOf(sent.payload);
  window['_' + channel]({ event: 'Stdout', payload: 'a' });
  window['_' + channel]({ event: 'Stderr', payload: 'e' });
  window['_' + channel]({ event: 'Stdout', payload: 'b' });
  window['_' + channel]({ event: 'Terminated', payload: { code: 3, signal: null } });
  assert.deepStrictEqual(await result, { code: 3, signal: null, stdout: 'a\nb', stderr: 'e' });

  // raw output: one byte array, every line followed by 10
  command = shell.Command.create('sh', [], { encoding: 'raw' });
  result = command.execute();
  await tick();
  channel = channelOf(calls[calls.length - 1].payload);
  window['_' + channel]({ event: 'Stdout', payload: [104, 105] });
  window['_' + channel]({ event: 'Stdout', payload: [33] });
  window['_' + channel]({ event: 'Terminated', payload: { code: null, signal: 9 } });
  result = await result;
  assert.deepStrictEqual(Array.from(result.stdout), [104, 105, 10, 33, 10]);
  assert.ok(result.stdout instanceof Uint8Array);
  assert.deepStrictEqual(Array.from(result.stderr), []);
  assert.strictEqual(result.signal, 9);

  // the first error rejects
  command = shell.Command.create('sh');
  result = command.execute();
  await tick();
  channel = channelOf(calls[calls.length - 1].payload);
  window['_' + channel]({ event: 'Error', payload: 'invalid utf-8 sequence of 1 bytes from index 0' });
  await assert.rejects(result, (e) => e === 'invalid utf-8 sequence of 1 bytes from index 0');

  // a refused spawn rejects
  handlers['plugin:shell|execute'] = () => [false, 'program not allowed on the configured shell scope: sh'];
  await assert.rejects(shell.Command.create('sh').execute(), (e) => e === 'program not allowed on the configured shell scope: sh');

  // spawn resolves to a Child; events reach the emitters
  handlers['plugin:shell|execute'] = () => [true, 7];
  command = shell.Command.create('sh');
  const lines = [];
  command.stdout.on('data', (line) => lines.push(line));
  const child = await command.spawn();
  assert.ok(child instanceof shell.Child);
  assert.strictEqual(child.pid, 7);
  window['_' + channelOf(calls[calls.length - 1].payload)]({ event: 'Stdout', payload: 'x' });
  assert.deepStrictEqual(lines, ['x']);

  // Child commands
  handlers['plugin:shell|stdin_write'] = () => [true, null];
  handlers['plugin:shell|kill'] = () => [true, null];
  assert.strictEqual(await child.write('text'), null);
  assert.deepStrictEqual(calls[calls.length - 1].payload, { pid: 7, buffer: 'text' });
  await child.write(new Uint8Array([1, 2, 255]));
  assert.deepStrictEqual(calls[calls.length - 1].payload, { pid: 7, buffer: [1, 2, 255] });
  await child.write(new Uint8Array([9, 1, 2, 3]).subarray(1, 3));
  assert.deepStrictEqual(calls[calls.length - 1].payload, { pid: 7, buffer: [1, 2] });
  await child.write([5, 6]);
  assert.deepStrictEqual(calls[calls.length - 1].payload, { pid: 7, buffer: [5, 6] });
  await child.kill();
  assert.deepStrictEqual(calls[calls.length - 1], { ...calls[calls.length - 1], cmd: 'plugin:shell|kill',
                                                    payload: { cmd: 'killChild', pid: 7 } });

  // open
  handlers['plugin:shell|open'] = () => [true, null];
  assert.strictEqual(await shell.open('https://example.com', 'safari'), null);
  assert.deepStrictEqual(calls[calls.length - 1].payload, { path: 'https://example.com', with: 'safari' });
  await shell.open('mailto:a@b.c');
  assert.deepStrictEqual(calls[calls.length - 1].payload, { path: 'mailto:a@b.c' });

  // once-callbacks of finished calls are gone; channel callbacks stay
  const leftovers = Object.getOwnPropertyNames(window).filter((n) => /^_\d+$/.test(n)).map((n) => Number(n.slice(1)));
  const channels = calls.filter((c) => c.cmd === 'plugin:shell|execute').map((c) => channelOf(c.payload));
  assert.deepStrictEqual(leftovers.sort((x, y) => x - y), channels.sort((x, y) => x - y));
  console.log('ok');
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
)JS";

// The harness first checks that, without __BRIDGE__, nothing is defined. It then checks that
// __BRIDGE_SHELL__ exposes exactly Child, Command, EventEmitter and open, and that it is fixed on
// __BRIDGE__ as a non-writable, non-enumerable, non-configurable shell property. It also covers
// the listener order and once semantics of EventEmitter. execute joins text lines with "\n",
// gathers raw lines into a Uint8Array with 10 after each, and rejects on the first Error. Finally,
// only channel callbacks remain after every call has finished.
TEST(ShellPageApi, BehavesAsThePageExpects) {
  // Node is looked for only at /usr/bin/node. If it is missing, the test is skipped rather than
  // failed.
  if (::access("/usr/bin/node", X_OK) != 0) GTEST_SKIP() << "node is not installed";
  // The pid in the directory name stops two test processes running at once from overwriting each
  // other's files.
  auto dir = std::filesystem::temp_directory_path() / ("qb-shell-js-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, std::string_view text) {
    // Binary mode writes the bytes unchanged. The temporary stream is closed at the end of this
    // statement, so the file is complete before Node reads it.
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  };
  // The harness fakes the bridge: transformCallback stores each callback as window._<id>, and the
  // IPC stub records every message. It then answers each command on a microtask from the handlers
  // table, or through the error callback when no handler exists. Because answers arrive on a
  // microtask, the checks can inspect a call before its promise settles.
  auto harness = write("harness.js", kHarness);
  auto bundle = write("shell.js", embedded::shell_page_api_js);
  auto opener = write("link_opener.js", embedded::shell_link_opener_js);
  // The single quotes keep each path as one argument even when the temp directory contains spaces.
  // 2>&1 puts Node's stderr, where main prints a failed assertion, into the captured text shown on
  // failure.
  std::string command = "/usr/bin/node '" + harness + "' '" + bundle + "' '" + opener + "' 2>&1";
  auto run = test::run_command(command);
  // The directory is removed before any assertion, so a failing ASSERT does not leave it behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 0) << run->text;
  // The text must match exactly, so any other console output from the bundle also fails the test.
  EXPECT_EQ(run->text, "ok\n");
}

}  // namespace
}  // namespace qb
