import "./event-BBBB2222.js";
console.log("main");
