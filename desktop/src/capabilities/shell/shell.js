// Page API of the shell capability: Command, Child, EventEmitter and open, published as
// __BRIDGE_SHELL__ and as __BRIDGE__.shell. Runs directly after the link opener script.
;(function () {
  'use strict';
  if (typeof window === 'undefined' || !window.__BRIDGE__) return;

  function transformCallback(callback, once) {
    return window.__BRIDGE__.transformCallback(callback, once);
  }

  // Starts one command call and settles with its one answer.
  function invoke(cmd, payload, options) {
    if (payload === undefined) payload = {};
    return new Promise(function (resolve, reject) {
      var callback = transformCallback(function (result) {
        resolve(result);
        Reflect.deleteProperty(window, '_' + error);
      }, true);
      var error = transformCallback(function (failure) {
        reject(failure);
        Reflect.deleteProperty(window, '_' + callback);
      }, true);
      window.__BRIDGE_IPC__({ cmd: cmd, callback: callback, error: error, payload: payload, options: options });
    });
  }

  // A callback channel: native code sends it any number of messages; it travels as
  // "__CHANNEL__:<id>".
  class Channel {
    #onmessage = function () {};

    constructor() {
      this.__BRIDGE_CHANNEL_MARKER__ = true;
      this.id = transformCallback((message) => this.#onmessage(message), false);
    }

    set onmessage(handler) {
      this.#onmessage = handler;
    }

    get onmessage() {
      return this.#onmessage;
    }

    toJSON() {
      return '__CHANNEL__:' + this.id;
    }
  }

  class EventEmitter {
    #listeners = Object.create(null);

    addListener(event, listener) {
      return this.on(event, listener);
    }

    removeListener(event, listener) {
      return this.off(event, listener);
    }

    on(event, listener) {
      if (event in this.#listeners) this.#listeners[event].push(listener);
      else this.#listeners[event] = [listener];
      return this;
    }

    once(event, listener) {
      const wrapper = (value) => {
        this.removeListener(event, wrapper);
        listener(value);
      };
      return this.addListener(event, wrapper);
    }

    off(event, listener) {
      if (event in this.#listeners) this.#listeners[event] = this.#listeners[event].filter((l) => l !== listener);
      return this;
    }

    removeAllListeners(event) {
      if (event === undefined) this.#listeners = Object.create(null);
      else delete this.#listeners[event];
      return this;
    }

    emit(event, value) {
      if (!(event in this.#listeners)) return false;
      // A copy: once-listeners remove themselves while the list is walked.
      for (const listener of this.#listeners[event].slice()) listener(value);
      return true;
    }

    listenerCount(event) {
      return event in this.#listeners ? this.#listeners[event].length : 0;
    }

    prependListener(event, listener) {
      if (event in this.#listeners) this.#listeners[event].unshift(listener);
      else this.#listeners[event] = [listener];
      return this;
    }

    prependOnceListener(event, listener) {
      const wrapper = (value) => {
        this.removeListener(event, wrapper);
        listener(value);
      };
      return this.prependListener(event, wrapper);
    }
  }

  class Child {
    constructor(pid) {
      this.pid = pid;
    }

    write(data) {
      let buffer = data;
      if (typeof data !== 'string') {
        if (data instanceof ArrayBuffer) buffer = Array.from(new Uint8Array(data));
        else if (ArrayBuffer.isView(data)) buffer = Array.from(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
        else buffer = Array.from(data);
      }
      return invoke('plugin:shell|stdin_write', { pid: this.pid, buffer: buffer });
    }

    kill() {
      return invoke('plugin:shell|kill', { cmd: 'killChild', pid: this.pid });
    }
  }

  // Joins collected lines: text with "\n" between lines; raw bytes as one array in which every
  // line is followed by the byte 10.
  function collectOutput(chunks, raw) {
    if (!raw) return chunks.join('\n');
    let size = 0;
    for (const chunk of chunks) size += chunk.length + 1;
    const bytes = new Uint8Array(size);
    let at = 0;
    for (const chunk of chunks) {
      bytes.set(chunk, at);
      at += chunk.length;
      bytes[at++] = 10;
    }
    return bytes;
  }

  class Command extends EventEmitter {
    constructor(program, args = [], options) {
      super();
      this.program = program;
      this.args = typeof args === 'string' ? [args] : args;
      this.options = options ?? {};
      this.stdout = new EventEmitter();
      this.stderr = new EventEmitter();
    }

    static create(program, args, options) {
      return new Command(program, args, options);
    }

    static sidecar(program, args, options) {
      const command = new Command(program, args, options);
      command.options.sidecar = true;
      return command;
    }

    async spawn() {
      if (typeof this.args === 'object' && this.args !== null) Object.freeze(this.args);
      const onEvent = new Channel();
      onEvent.onmessage = (event) => {
        switch (event.event) {
          case 'Error':
            this.emit('error', event.payload);
            break;
          case 'Terminated':
            this.emit('close', event.payload);
            break;
          case 'Stdout':
            this.stdout.emit('data', event.payload);
            break;
          case 'Stderr':
            this.stderr.emit('data', event.payload);
            break;
        }
      };
      const pid = await invoke('plugin:shell|execute', {
        program: this.program,
        args: this.args,
        options: this.options,
        onEvent: onEvent,
      });
      return new Child(pid);
    }

    execute() {
      return new Promise((resolve, reject) => {
        const stdout = [];
        const stderr = [];
        this.on('error', reject);
        this.stdout.on('data', (line) => stdout.push(line));
        this.stderr.on('data', (line) => stderr.push(line));
        this.on('close', (payload) => {
          const raw = this.options.encoding === 'raw';
          resolve({
            code: payload.code,
            signal: payload.signal,
            stdout: collectOutput(stdout, raw),
            stderr: collectOutput(stderr, raw),
          });
        });
        this.spawn().catch(reject);
      });
    }
  }

  function open(path, openWith) {
    return invoke('plugin:shell|open', { path: path, with: openWith });
  }

  const shell = { Command: Command, Child: Child, EventEmitter: EventEmitter, open: open };
  window.__BRIDGE_SHELL__ = shell;
  if (!Object.prototype.hasOwnProperty.call(window.__BRIDGE__, 'shell')) {
    Object.defineProperty(window.__BRIDGE__, 'shell', {
      value: shell,
      writable: false,
      enumerable: false,
      configurable: false,
    });
  }
})();
