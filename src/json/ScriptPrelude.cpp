#include "ScriptPrelude.h"

namespace vintrel {

namespace {

// ASCII only, so the text is the same in code page 936 and in the engine.
constexpr const char* prelude_source =
    R"js(// Added to every script engine before anything else runs in it.

// The number of members a for-in loop visits, less the two that every object inherits below:
// the number of keys of an object, the length of an array.
function get__count(value) {
    var count = -2;
    for (var name in value) {
        count++;
    }
    return count;
}

var JSON;
if (typeof JSON !== 'object' || JSON === null) {
    JSON = {};
}

(function () {
    'use strict';

    // Written as an escape by the encoder, and turned into an escape by the decoder before it
    // checks a text.
    var encoder_escapes = /[\\"\u0000-\u001f\u007f-\u009f\u00ad\u0600-\u0604\u070f\u17b4\u17b5\u200c-\u200f\u2028-\u202f\u2060-\u206f\ufeff\ufff0-\uffff]/g;
    var decoder_escapes = /[\u0000\u00ad\u0600-\u0604\u070f\u17b4\u17b5\u200c-\u200f\u2028-\u202f\u2060-\u206f\ufeff\ufff0-\uffff]/g;
    var short_escapes = {
        '\b': '\\b', '\t': '\\t', '\n': '\\n', '\f': '\\f', '\r': '\\r',
        '"': '\\"', '\\': '\\\\'
    };
    var has_own = Object.prototype.hasOwnProperty;
    var class_of = Object.prototype.toString;

    function two_digits(number) {
        return number < 10 ? '0' + number : String(number);
    }

    function unicode_escape(character) {
        var hex = character.charCodeAt(0).toString(16);
        while (hex.length < 4) {
            hex = '0' + hex;
        }
        return '\\u' + hex;
    }

    function escape_character(character) {
        return has_own.call(short_escapes, character) ? short_escapes[character]
                                                      : unicode_escape(character);
    }

    function quote(text) {
        encoder_escapes.lastIndex = 0;
        if (!encoder_escapes.test(text)) {
            return '"' + text + '"';
        }
        encoder_escapes.lastIndex = 0;
        return '"' + text.replace(encoder_escapes, escape_character) + '"';
    }

    if (typeof Date.prototype.toJSON !== 'function') {
        Date.prototype.toJSON = function () {
            if (!isFinite(this.valueOf())) {
                return null;
            }
            return this.getUTCFullYear() + '-' + two_digits(this.getUTCMonth() + 1) + '-' +
                two_digits(this.getUTCDate()) + 'T' + two_digits(this.getUTCHours()) + ':' +
                two_digits(this.getUTCMinutes()) + ':' + two_digits(this.getUTCSeconds()) + 'Z';
        };
        var primitive_value = function () {
            return this.valueOf();
        };
        String.prototype.toJSON = primitive_value;
        Number.prototype.toJSON = primitive_value;
        Boolean.prototype.toJSON = primitive_value;
    }

    // Brackets around the encoded parts: compact, or one part a line, one level deeper.
    function enclose(parts, open, close, indent, inner) {
        if (parts.length === 0) {
            return open + close;
        }
        if (inner === indent) {
            return open + parts.join(',') + close;
        }
        return open + '\n' + inner + parts.join(',\n' + inner) + '\n' + indent + close;
    }

    // The text of holder[key], or undefined when the value gives none.
    function encode(holder, key, replacer, gap, indent) {
        var value = holder[key];
        if (value && typeof value === 'object' && typeof value.toJSON === 'function') {
            value = value.toJSON(key);
        }
        if (typeof replacer === 'function') {
            value = replacer.call(holder, key, value);
        }
        switch (typeof value) {
        case 'string':
            return quote(value);
        case 'number':
            return isFinite(value) ? String(value) : 'null';
        case 'boolean':
            return String(value);
        case 'object':
            break;
        default:
            return undefined;
        }
        if (value === null) {
            return 'null';
        }
        var inner = indent + gap;
        var parts = [];
        var index, name, text;
        if (class_of.call(value) === '[object Array]') {
            for (index = 0; index < value.length; index++) {
                text = encode(value, String(index), replacer, gap, inner);
                parts.push(text === undefined ? 'null' : text);
            }
            return enclose(parts, '[', ']', indent, inner);
        }
        var separator = gap ? ': ' : ':';
        if (replacer && typeof replacer === 'object') {
            for (index = 0; index < replacer.length; index++) {
                name = replacer[index];
                if (typeof name === 'string') {
                    text = encode(value, name, replacer, gap, inner);
                    if (text !== undefined) {
                        parts.push(quote(name) + separator + text);
                    }
                }
            }
        } else {
            for (name in value) {
                if (has_own.call(value, name)) {
                    text = encode(value, name, replacer, gap, inner);
                    if (text !== undefined) {
                        parts.push(quote(name) + separator + text);
                    }
                }
            }
        }
        return enclose(parts, '{', '}', indent, inner);
    }

    if (typeof JSON.stringify !== 'function') {
        JSON.stringify = function (value, replacer, space) {
            var gap = '';
            if (typeof space === 'number') {
                for (var blank = 0; blank < space; blank++) {
                    gap += ' ';
                }
            } else if (typeof space === 'string') {
                gap = space;
            }
            if (replacer && typeof replacer !== 'function' &&
                    (typeof replacer !== 'object' || typeof replacer.length !== 'number')) {
                throw new Error('JSON.stringify');
            }
            return encode({'': value}, '', replacer, gap, '');
        };
    }

    // Depth first: the reviver sees every member before the object that holds it.
    function revive(holder, key, reviver) {
        var value = holder[key];
        if (value && typeof value === 'object') {
            for (var name in value) {
                if (has_own.call(value, name)) {
                    var revived = revive(value, name, reviver);
                    if (revived === undefined) {
                        delete value[name];
                    } else {
                        value[name] = revived;
                    }
                }
            }
        }
        return reviver.call(holder, key, value);
    }

    if (typeof JSON.parse !== 'function') {
        JSON.parse = function (text, reviver) {
            text = String(text);
            decoder_escapes.lastIndex = 0;
            text = text.replace(decoder_escapes, unicode_escape);
            // What is left of a JSON text once escapes, strings, literals, numbers and opening
            // brackets are taken out: punctuation and white space only.
            var rest = text
                .replace(/\\(?:["\\\/bfnrt]|u[0-9a-fA-F]{4})/g, '@')
                .replace(/"[^"\\\n\r]*"|true|false|null|-?\d+(?:\.\d*)?(?:[eE][+\-]?\d+)?/g, ']')
                .replace(/(?:^|:|,)(?:\s*\[)+/g, '');
            if (!/^[\],:{}\s]*$/.test(rest)) {
                throw new SyntaxError('JSON.parse');
            }
            var value = eval('(' + text + ')');
            return typeof reviver === 'function' ? revive({'': value}, '', reviver) : value;
        };
    }

    if (typeof Object.prototype.toJSONString !== 'function') {
        Object.prototype.toJSONString = function (filter) {
            return JSON.stringify(this, filter);
        };
        Object.prototype.parseJSON = function (filter) {
            return JSON.parse(this, filter);
        };
    }
}());
)js";

}  // namespace

// Every caller gets a reference to the same Text, which lives until the program ends, so a caller
// may keep the reference instead of copying the prelude. The literal is turned into a Text on the
// first call only, and the language makes that first initialisation of a function-local static
// happen once even when several threads call at the same moment; later calls return the stored
// object without touching the literal again.
const Text& script_prelude() {
    static const Text prelude{prelude_source};
    return prelude;
}

}  // namespace vintrel
