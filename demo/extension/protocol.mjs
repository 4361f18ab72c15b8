// The adapter's message kinds and the tables the demo names things by. Shared by the page and the
// launcher (demo/demo.mjs), so that both describe a message the same way.

export const Type = Object.freeze({
  ACTIVATE: 13398,
  ACTIVATE_REPLY: 13399,
  DEACTIVATE: 13330,
  DEACTIVATE_REPLY: 13331,
  ACTIVATE_PREFERRED: 13384,
  ACTIVATE_PREFERRED_REPLY: 13385,
  GET_CONTROL_DEVICE: 22133,
  GET_CONTROL_DEVICE_REPLY: 22134,
  SET_LED_STATE: 26452,
  SET_LED_STATE_REPLY: 26453,
  GET_DEVICE_NAME: 30341,
  GET_DEVICE_NAME_REPLY: 30342,
  SET_LOG_LEVEL: 39030,
  BUTTON_EVENT: 5476,
  DEVICE_CHANGED: 5940,
  LOG_MESSAGE: 30743,
  NOTIFICATION: 34834,
});

const TYPE_NAMES = new Map([
  [Type.ACTIVATE, 'Activate'],
  [Type.ACTIVATE_REPLY, 'Activate reply'],
  [Type.DEACTIVATE, 'Deactivate'],
  [Type.DEACTIVATE_REPLY, 'Deactivate reply'],
  [Type.ACTIVATE_PREFERRED, 'ActivatePreferred'],
  [Type.ACTIVATE_PREFERRED_REPLY, 'ActivatePreferred reply'],
  [Type.GET_CONTROL_DEVICE, 'GetControlDevice'],
  [Type.GET_CONTROL_DEVICE_REPLY, 'GetControlDevice reply'],
  [Type.SET_LED_STATE, 'SetLedState'],
  [Type.SET_LED_STATE_REPLY, 'SetLedState reply'],
  [Type.GET_DEVICE_NAME, 'GetDeviceName'],
  [Type.GET_DEVICE_NAME_REPLY, 'GetDeviceName reply'],
  [Type.SET_LOG_LEVEL, 'SetLogLevel'],
  [Type.BUTTON_EVENT, 'Button event'],
  [Type.DEVICE_CHANGED, 'Device changed'],
  [Type.LOG_MESSAGE, 'Log'],
  [Type.NOTIFICATION, 'Notification'],
]);

export function typeName(type) {
  return TYPE_NAMES.get(type) ?? `kind ${type}`;
}

// Button event codes: each button has a pressed code, and the released code is one more.
const BUTTONS = [
  [1, 'Stop'], [3, 'Play'], [5, 'Record'], [7, 'Insert'], [9, 'EOL'], [11, 'FastRewind'],
  [13, 'FastForward'], [15, 'Command'], [17, 'PlayStopToggle'], [19, 'Trigger'], [21, 'Instruction'],
  [23, 'Function1'], [25, 'Function2'], [27, 'Function3'], [29, 'Function4'], [31, 'Smart1'],
  [33, 'Smart2'],
];

export const BUTTON_NAMES = BUTTONS.map(([, name]) => name);

// { name, pressed } for a button event code, or null for a code outside the table.
export function buttonOfEventCode(code) {
  const entry = BUTTONS.find(([pressed]) => code === pressed || code === pressed + 1);
  return entry ? { name: entry[1], pressed: code === entry[0] } : null;
}

const SOURCES = ['Microphone', 'FootControl', 'TalkWandMobile'];

export function sourceName(source) {
  return SOURCES[source] ?? `source ${source}`;
}

// SetLedState's "newValue" choices; 8 to 10 are accepted and mean the default display too.
export const LED_STATES = [
  'Default', 'Stop', 'Play', 'RecordInsert', 'Record', 'RecordBlink', 'Cmd', 'CmdBlink',
  'Default', 'Default', 'Default',
];

export const LOG_LEVELS = ['Error', 'Warning', 'Info', 'Trace'];

const ERRORS = new Map([
  [2, 'invalid LED value'],
  [25, 'no device controller'],
  [-987, 'no senderId'],
]);

export function errorText(code) {
  if (code === 0) return 'ok';
  return `error ${code}: ${ERRORS.get(code) ?? 'the controller\'s result'}`;
}

// One line that says what a message means; the raw JSON goes beside it.
export function describe(message) {
  const name = typeName(message.type);
  switch (message.type) {
    case Type.BUTTON_EVENT: {
      const button = buttonOfEventCode(message.deviceEventCode);
      const what = button ? `${button.name} ${button.pressed ? 'pressed' : 'released'}` : `code ${message.deviceEventCode}`;
      return `${name} ${message.deviceEventCode}: ${what} (${sourceName(message.deviceEventSourceCode)})`;
    }
    case Type.DEVICE_CHANGED:
      return `${name}: ${message.deviceChangedEventCode === 1 ? 'disconnected' : 'connected'}`
        + (message.deviceName ? ` "${message.deviceName}"` : '');
    case Type.LOG_MESSAGE:
      return `${name} [${LOG_LEVELS[message.logLevel] ?? message.logLevel}] ${message.logMethod ?? ''}: ${message.logMessage ?? ''}`
        + ('logError' in message ? ` (error ${message.logError})` : '');
    case Type.NOTIFICATION:
      return `${name}: ${message.title ?? ''}: ${message.text ?? ''}`;
    case Type.SET_LED_STATE:
      return `${name} ${message.newValue} (${LED_STATES[message.newValue] ?? '?'})`;
    case Type.SET_LOG_LEVEL:
      return `${name} ${message.logLevel} (${LOG_LEVELS[message.logLevel] ?? '?'})`;
    case Type.GET_DEVICE_NAME_REPLY:
      if (message.errorCode === 25) return `${name}: error 25: no device controller, or the name could not be read`;
      return `${name}: ${errorText(message.errorCode)}` + ('deviceName' in message ? ` "${message.deviceName}"` : '');
    default:
      return 'errorCode' in message ? `${name}: ${errorText(message.errorCode)}` : name;
  }
}
